// The window on the sysfs backend: its first activation and an "Update RDS" reach the fake card's
// I/O register file in exactly the order the simulated card's trace shows for the same settings.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/busy_wait.hpp"
#include "hw/sysfs_driver.hpp"
#include "sim/aux_bus.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"
#include "tests/support/fake_sysfs.hpp"
#include "transmitter/i2c.hpp"
#include "ui/main/unMain.hpp"
#include "ui/settings/settings_store.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"

namespace skyfon {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

Lines ReadLines(const std::string& path) {
  Lines lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One run of the window as a program runs it: a store seeded as an earlier run left it, the
// window created (the card opened), shown and activated, "Update RDS" clicked, the window closed.
// The busy waits are counted, not spun.
void RunWindow(const Settings& seeded) {
  QTemporaryDir home;
  const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  for (const auto& [name, value] : seeded) settings::WriteSetting(name, "v2.0", value);
  I2C::ResetStateForTesting();
  TVrTrayIcon::setTrayAvailableForTesting(true);
  std::vector<ErrorReport> reports;
  TfoMain::SetReporter([&reports](QWidget*, const ErrorReport& r) { reports.push_back(r); });
  busy::CountingObserver counted;
  {
    TfoMain window;
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.HasActivated(); }, 30000));
    window.Button1->click();  // Update RDS
    window.close();
  }
  TfoMain::SetReporter({});
  TVrTrayIcon::setTrayAvailableForTesting(std::nullopt);
  qputenv("XDG_CONFIG_HOME", savedXdg);
  for (const ErrorReport& r : reports) ADD_FAILURE() << "error report: " << r.text.toStdString();
}

Lines OnSimulatedCard(const Settings& seeded) {
  QTemporaryDir dir;
  const std::string trace = dir.filePath(QStringLiteral("trace.txt")).toStdString();
  {
    sim::ScopedActiveDriver driver(sim::MakeScenario("io", trace));
    RunWindow(seeded);
  }
  return ReadLines(trace);
}

// The fake card's register writes, as they reach its resource file, go through the simulated
// card's bus watcher, which writes the trace in the same format.
Lines OnSysfsCard(const Settings& seeded) {
  QTemporaryDir dir;
  const std::string trace = dir.filePath(QStringLiteral("trace.txt")).toStdString();
  testing_support::FakeSysfs tree;
  tree.Add(testing_support::FakeFunction("0000:00:07.3").Ids(0x8086, 0x7113).Io(4, 0xB000, 16));
  tree.Add(testing_support::FakeFunction("0000:03:00.0").Io(0, 0xE000, 256).Irq(17));
  testing_support::WatchedFiles files;
  {
    sim::AuxBus bus(trace);
    files.Forward("0000:03:00.0/resource0", [&bus](std::uint64_t offset, std::uint8_t value) {
      bus.OnRegisterWrite(static_cast<std::uint32_t>(offset), value);
    });
    sysfs::SysfsDriver driver(tree.Root(), files);
    wd::DriverDevice* previous = wd::SetActiveDriver(&driver);
    RunWindow(seeded);
    wd::SetActiveDriver(previous);
    EXPECT_EQ(driver.LiveRegistrations(), 0u);
    EXPECT_EQ(files.OpenFiles(), 0u);
  }
  // Nothing but single bytes at the AUX registers.
  for (const auto& w : files.WritesTo("/resource0")) {
    EXPECT_EQ(w.bytes.size(), 1u);
    EXPECT_TRUE(w.offset == 2 || w.offset == 3) << w.offset;
  }
  return ReadLines(trace);
}

struct WindowCase {
  const char* name;
  Settings seeded;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class SysfsWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SysfsWindow, ActivationAndRdsUpdateReachTheCardAsOnTheSimulatedCard) {
  const Lines sim = OnSimulatedCard(GetParam().seeded);
  const Lines real = OnSysfsCard(GetParam().seeded);
  // The open, the activation's frames and the whole update sequence to the build's encoder.
  const std::string encoder = SKYFON_PROFILE == 2005 ? "i2c A0 " : "i2c AC ";
  std::size_t updates = 0;
  for (const std::string& line : sim) updates += line.rfind(encoder, 0) == 0 ? 1 : 0;
  EXPECT_EQ(updates, SKYFON_PROFILE == 2005 ? 83u : 92u);
  EXPECT_EQ(real, sim);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SysfsWindow,
    ::testing::Values(WindowCase{"FirstRun", {}},
                      WindowCase{"PowerOnStereoRds",
                                 {{"Freq", "95.000MHz"},
                                  {"PowerOn", "Yes"},
                                  {"Power", "5"},
                                  {"Stereo", "Yes"},
                                  {"PS", "SKYFON"},
                                  {"RT", "ON AIR FROM LINUX"},
                                  {"PTY", "10"},
                                  {"Rds", "Yes"}}}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return p.param.name; });

}  // namespace
}  // namespace skyfon
