// The window tests' fixture: fresh card, store and hooks for each test.
#include "window_fixture.hpp"

#include <QTest>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "sim/scenarios.hpp"
#include "transmitter/i2c.hpp"
#include "ui/settings/settings_store.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"

namespace skyfon::window_test {
namespace {

// A file that cannot be opened gives no lines, so a trace that does not exist yet counts as empty.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The first word is dropped and the rest read as hex, so for an "i2c" line element 0 is the
// address: "i2c C0 07 D0" gives C0, 07, D0. A word that is not hex makes stoul throw.
std::vector<unsigned> Bytes(const std::string& line) {
  std::istringstream in(line.substr(line.find(' ') + 1));
  std::vector<unsigned> bytes;
  for (std::string hex; in >> hex;) bytes.push_back(static_cast<unsigned>(std::stoul(hex, nullptr, 16)));
  return bytes;
}

bool IsSynthesizerFrame(const std::string& line) {
  return StartsWith(line, "i2c C0 ") && Bytes(line).size() == 5;
}

}  // namespace

// Folds raw trace lines back into the card calls that caused them. The longer groups are tried
// first and skipped as a whole; otherwise the data and synthesizer lines inside a PowerOn would
// also show up as Stereo or Mono and SetFrequency.
CardCalls ParseCardCalls(const std::vector<std::string>& lines) {
  CardCalls calls;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "dir 2F" && i + 2 < lines.size() && StartsWith(lines[i + 1], "data ") &&
        IsSynthesizerFrame(lines[i + 2])) {
      calls.push_back("PowerOn");
      i += 2;
    } else if (line == "dir 2E" && i + 1 < lines.size() && IsSynthesizerFrame(lines[i + 1])) {
      calls.push_back("PowerOff");
      i += 1;
    } else if (StartsWith(line, "data ")) {
      calls.push_back((Bytes(line)[0] & 0x02) != 0 ? "Stereo" : "Mono");
    } else if (IsSynthesizerFrame(line)) {
      // b[1] and b[2] are the high and low byte of the frequency in 50 kHz steps: 07 D0 is 2000,
      // so 100000 kHz. b[4] is the power.
      const auto b = Bytes(line);
      calls.push_back("SetFrequency(" + std::to_string((b[1] * 256 + b[2]) * 50) + "," +
                      std::to_string(b[4]) + ")");
    } else {
      // An unrecognised line or incomplete group stays as raw text, so a comparison still sees it;
      // RtOnAir relies on this for its "i2c" lines.
      calls.push_back(line);
    }
  }
  return calls;
}

// Members are initialised in the order of their declaration, so dir_ has to come before
// tracePath_, and tracePath_ before driver_.
WindowTest::WindowTest(const char* scenario)
    : savedXdg_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
                    ? std::optional<QByteArray>(qgetenv("XDG_CONFIG_HOME"))
                    : std::nullopt),
      tracePath_(dir_.filePath(QStringLiteral("card-trace.txt")).toStdString()),
      driver_(sim::MakeScenario(scenario, tracePath_)) {
  qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
  I2C::ResetStateForTesting();
  TVrTrayIcon::setTrayAvailableForTesting(true);
  // Both hooks are static and capture this fixture, so the destructor must clear them.
  TfoMain::SetReporter([this](QWidget*, const ErrorReport& r) { reports_.push_back(r); });
  TfoMain::SetWriteObserverForTesting(
      [this](const std::string& name, const std::string& value) { writes_.emplace_back(name, value); });
}

WindowTest::~WindowTest() {
  // The window goes first, while the hooks and the test's own settings directory are still in
  // place.
  window_.reset();
  TfoMain::SetReporter({});
  TfoMain::SetWriteObserverForTesting({});
  TVrTrayIcon::setTrayAvailableForTesting(std::nullopt);
  if (savedXdg_) {
    qputenv("XDG_CONFIG_HOME", *savedXdg_);
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
}

void WindowTest::Seed(const std::string& name, const std::string& value) {
  settings::WriteSetting(name, "v2.0", value);
}

std::string WindowTest::Stored(const std::string& name) const {
  return settings::ReadSetting(name, "");
}

TfoMain& WindowTest::Create() {
  window_.reset();  // one window (and card object) at a time, as in the program
  window_ = std::make_unique<TfoMain>();
  ForgetCalls();
  writes_.clear();
  return *window_;
}

// Unlike Create, this keeps what showing the window sends and stores; a test that wants a clean
// start calls ForgetCalls and clears writes_ afterwards.
TfoMain& WindowTest::CreateAndActivate() {
  if (!window_) Create();
  window_->show();
  window_->activateWindow();
  // Bounded generously: a loaded or sanitizer-built machine can take seconds to show a window.
  const bool activated = QTest::qWaitFor([this] { return window_->HasActivated(); }, 30000);
  EXPECT_TRUE(activated) << "the window was never activated";
  return *window_;
}

sim::AuxBus& WindowTest::Bus() {
  for (std::size_t i = 0; i < driver_->CardCount(); ++i) {
    if (driver_->Card(i).Spec().vendorId == I2C::kTigerVendorId) return driver_->Card(i).Aux();
  }
  throw std::logic_error("the simulated driver has no TIGER320");
}

// The mark counts raw trace lines, not calls: with a mark of 12 and 15 lines, the last three are
// parsed.
CardCalls WindowTest::Calls() const {
  std::vector<std::string> lines = ReadLines(tracePath_);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(traceMark_, lines.size())));
  return ParseCardCalls(lines);
}

void WindowTest::ForgetCalls() {
  traceMark_ = ReadLines(tracePath_).size();
  for (std::size_t i = 0; i < driver_->CardCount(); ++i) driver_->Card(i).Aux().ClearRecorded();
}

// No value means that no radiotext was sent; an empty string means that a blank one was.
std::optional<std::string> RtOnAir(const CardCalls& calls) {
  std::optional<std::string> rt;
#if SKYFON_PROFILE == 2005
  // "i2c A0 <bank> <offset> <value>": banks 1 and 2 hold the RT's 64 positions.
  std::map<std::pair<unsigned, unsigned>, char> positions;
  for (const std::string& call : calls) {
    if (!StartsWith(call, "i2c A0 ")) continue;
    const std::vector<unsigned> b = Bytes(call);
    // A later write to the same position replaces the earlier one.
    if (b.size() == 4 && (b[1] == 1 || b[1] == 2)) positions[{b[1], b[2]}] = static_cast<char>(b[3]);
  }
  if (positions.empty()) return rt;
  rt.emplace();
  // The map is sorted by bank, then offset, so the order of the writes does not matter.
  for (const auto& [at, value] : positions) *rt += value;
  while (!rt->empty() && rt->back() == '\0') rt->pop_back();
#else
  // "i2c AC 00 52 54 01 <value> 02": the command "RT" and its value.
  for (const std::string& call : calls) {
    if (!StartsWith(call, "i2c AC 00 52 54 01 ")) continue;
    const std::vector<unsigned> b = Bytes(call);
    // Each RT command starts afresh, so the last one counts.
    rt.emplace();
    // Skips the five leading bytes and the closing 02: in AC 00 52 54 01 48 69 02, indexes 5 and 6
    // give "Hi".
    for (std::size_t i = 5; i + 1 < b.size(); ++i) *rt += static_cast<char>(b[i]);
  }
#endif
  return rt;
}

}  // namespace skyfon::window_test
