// The real program file of this build in a real X session: the display named by DISPLAY, with a
// window manager running, and a notification area (trayer) that each case starts or leaves out.
// The program is driven with real input events (xdotool: clicks on the window's title-bar
// buttons, on the tray icon, keys) and checked where a user sees it: the card's trace, the
// settings file, the window's outer geometry (frame included) and what is mapped on the screen.
// scripts/ci-desktop.sh starts the session and runs these tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "tests/e2e/runner/program_run.hpp"

namespace skyfon::desktop {
namespace {

using e2e::milliseconds;
using e2e::Program;
using e2e::TempDir;
using e2e::TraceFile;
using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;
using Window = unsigned long;

constexpr milliseconds kBound{20000};  // only keeps a stuck program from hanging the run
constexpr int kCompactWidth = 235, kCompactHeight = 160;

// The seeded store of every case: the transmitter on at level 5, switched off at exit. The
// activation then leaves 13 lines in the trace, the last the Mono write; closing adds PowerOff.
const Settings kSeed = {{"PowerOn", "Yes"}, {"Power", "5"}, {"ShutDownAtExit", "Yes"}};
constexpr std::size_t kActivationLines = 13;
const Lines kPowerOff = {"dir 2E", "i2c C0 06 D2 C0 00"};

struct Output {
  int code = -1;
  std::string text;
};

// Runs a command line of the session's tools, bounded in time; its output and exit code.
Output Tool(const std::string& command) {
  Output out;
  const std::string line = "timeout 15 " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  const int status = pclose(pipe);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::vector<Window> WindowIds(const std::string& text) {
  std::vector<Window> ids;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    if (std::all_of(word.begin(), word.end(), ::isdigit)) ids.push_back(std::stoul(word));
  }
  return ids;
}

// Whether a notification area serves the display's first screen: the owner of its selection.
bool NotificationAreaReady() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool ready = false;
  if (xcb_connection_has_error(c) == 0) {
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (atom != nullptr) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      ready = owner != nullptr && owner->owner != XCB_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return ready;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

// Where a window lies on the screen (its client area) and whether it is mapped and visible.
std::optional<Geometry> Info(Window id) {
  const Output out = Tool("xwininfo -id " + std::to_string(id));
  if (out.code != 0) return std::nullopt;
  Geometry g;
  std::smatch m;
  auto number = [&](const char* label, int& into) {
    if (std::regex_search(out.text, m, std::regex(std::string(label) + R"(\s*(-?\d+))"))) {
      into = std::stoi(m[1]);
    }
  };
  number("Absolute upper-left X:", g.x);
  number("Absolute upper-left Y:", g.y);
  number("Width:", g.width);
  number("Height:", g.height);
  g.viewable = out.text.find("Map State: IsViewable") != std::string::npos;
  return g;
}

struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

std::optional<Extents> FrameExtents(Window id) {
  const Output out = Tool("xprop -id " + std::to_string(id) + " _NET_FRAME_EXTENTS");
  std::smatch m;
  if (!std::regex_search(out.text, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) {
    return std::nullopt;
  }
  return Extents{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

std::string Describe(const std::optional<Geometry>& g) {
  if (!g) return "(no such window)";
  return std::to_string(g->width) + "x" + std::to_string(g->height) + "+" + std::to_string(g->x) +
         "+" + std::to_string(g->y) + (g->viewable ? " viewable" : " not viewable");
}

// A button of a window's title bar, in screen coordinates.
struct Point {
  int x, y;
};

class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display (run scripts/ci-desktop.sh)";
    ASSERT_NE(Tool("xprop -root _NET_SUPPORTING_WM_CHECK").text.find("window id"),
              std::string::npos)
        << "no window manager runs on the display";
  }
  void TearDown() override {
    program_.reset();
    other_.reset();
    tray_.reset();
    // The next case starts from a display without a notification area.
    const auto until = e2e::Clock::now() + kBound;
    while (NotificationAreaReady() && e2e::Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  // A notification area at the top right of the screen, ready before the program starts.
  void StartNotificationArea() {
    tray_ = std::make_unique<Program>(
        "/usr/bin/trayer", e2e::EnvChanges{}, dir_.File("trayer.log"),
        std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "24", "--SetDockType", "true", "--SetPartialStrut",
                                 "false", "--expand", "true", "--transparent", "false"});
    ASSERT_TRUE(e2e::WaitFor([] { return NotificationAreaReady(); }, *tray_, kBound,
                             milliseconds(20)))
        << "the notification area did not come up: " << e2e::ReadWholeFile(dir_.File("trayer.log"));
  }

  void Seed(const Settings& settings) {
    std::filesystem::create_directories(dir_.File("config/Velmora"));
    std::ofstream out(dir_.File("config/Velmora/Skyfon ULTRA.ini"));
    out << "[v2.0]\n";
    for (const auto& [name, value] : settings) out << name << "=" << value << "\n";
  }

  Settings Stored() const {
    Settings all;
    std::ifstream in(dir_.File("config/Velmora/Skyfon ULTRA.ini"));
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '[') {
        inGroup = line == "[v2.0]";
        continue;
      }
      const auto eq = line.find('=');
      if (inGroup && eq != std::string::npos) all[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return all;
  }

  // Starts the program on the display, waits for the end of its first activation and finds its
  // window.
  void StartProgram(const Settings& settings) {
    Seed(settings);
    program_ = std::make_unique<Program>(
        SKYFON_PROGRAM_FILE,
        e2e::EnvChanges{{"QT_QPA_PLATFORM", std::nullopt},
                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},  // the XEmbed tray
                        {"SKYFON_DRIVER", "sim"},
                        {"SKYFON_SIM_CARD", "io"},
                        {"SKYFON_SIM_TRACE", dir_.File("trace.txt")},
                        {"XDG_CONFIG_HOME", dir_.File("config")}},
        dir_.File("program.log"));
    trace_ = std::make_unique<TraceFile>(dir_.File("trace.txt"));
    ASSERT_TRUE(trace_->WaitForLines(kActivationLines, *program_, kBound))
        << "the first activation did not reach the card" << Ended();
    ASSERT_TRUE(e2e::WaitFor([&] { return FindMainWindow(); }, *program_, kBound,
                             milliseconds(20)))
        << "the program's window was not found" << Ended();
  }

  bool FindMainWindow() {
    const std::string pid = std::to_string(program_->Pid());
    for (Window id : WindowIds(Tool("xdotool search --pid " + pid + " --name '^Skyfon 200'").text)) {
      const auto g = Info(id);
      if (g && g->width > 100) {
        main_ = id;
        return true;
      }
    }
    return false;
  }

  // The program's icon in the notification area: a small square window of its own, shown.
  std::optional<Geometry> Icon() const {
    const std::string pid = std::to_string(program_->Pid());
    for (Window id : WindowIds(Tool("xdotool search --pid " + pid).text)) {
      if (id == main_) continue;
      const auto g = Info(id);
      if (!g || !g->viewable || g->width != g->height || g->width > 64) continue;
      // Embedded in the notification area, not (yet) a window of its own on the root.
      const std::string tree = Tool("xwininfo -children -id " + std::to_string(id)).text;
      if (!std::regex_search(tree, std::regex(R"(Parent window id: \S+ \(the root window\))"))) {
        return g;
      }
    }
    return std::nullopt;
  }

  std::optional<Geometry> Main() const { return Info(main_); }

  // Every window of the program, for a failure's message.
  std::string Windows() const {
    std::string out = "\nwindows of the program:";
    for (Window id : WindowIds(Tool("xdotool search --pid " + std::to_string(program_->Pid())).text)) {
      const std::string parent = Tool("xwininfo -children -id " + std::to_string(id)).text;
      const auto at = parent.find("Parent window id:");
      out += "\n  " + std::to_string(id) + " " + Describe(Info(id)) + " " +
             (at == std::string::npos ? "" : parent.substr(at, parent.find('\n', at) - at));
    }
    return out;
  }
  bool MainShown() const {
    const auto g = Main();
    return g && g->viewable;
  }

  // The outer size: the client area with the window manager's frame.
  std::string OuterSize() const {
    const auto g = Main();
    const auto e = FrameExtents(main_);
    if (!g || !e) return "unknown";
    return std::to_string(g->width + e->left + e->right) + "x" +
           std::to_string(g->height + e->top + e->bottom);
  }
  static std::string Size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
  }

  // The buttons of the frame's title bar, left to right (the window manager draws each as a small
  // square window of the frame; the application icon is of another size).
  std::vector<Point> TitleButtons() const {
    std::vector<Point> buttons;
    const Output parent = Tool("xwininfo -children -id " + std::to_string(main_));
    std::smatch m;
    if (!std::regex_search(parent.text, m, std::regex(R"(Parent window id: (0x[0-9a-f]+))"))) {
      return buttons;
    }
    const std::string frame = m[1];
    const auto g = Main();
    const auto e = FrameExtents(main_);
    if (!g || !e) return buttons;
    const int titleTop = g->y - e->top, titleBottom = g->y;
    struct Square {
      int size, x, y;
    };
    std::vector<Square> squares;
    const std::regex child(R"((\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+))");
    const std::string tree = Tool("xwininfo -tree -id " + frame).text;
    for (auto it = std::sregex_iterator(tree.begin(), tree.end(), child);
         it != std::sregex_iterator(); ++it) {
      const int w = std::stoi((*it)[1]), h = std::stoi((*it)[2]);
      const int relX = std::stoi((*it)[3]), absX = std::stoi((*it)[5]), absY = std::stoi((*it)[6]);
      if (w != h || w > 24 || w < 6 || relX <= 0) continue;
      if (absY < titleTop || absY + h > titleBottom) continue;
      squares.push_back({w, absX, absY});
    }
    if (squares.empty()) return buttons;
    std::sort(squares.begin(), squares.end(), [](auto& a, auto& b) { return a.x < b.x; });
    const int size = squares.back().size;
    for (const Square& s : squares) {
      if (s.size == size) buttons.push_back({s.x + s.size / 2, s.y + s.size / 2});
    }
    return buttons;
  }

  void ClickAt(Point p, int button = 1, int clicks = 1) {
    Tool("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
        " click --repeat " + std::to_string(clicks) + " --delay 80 " + std::to_string(button));
  }
  // A click on the window's client area, at a place of the design.
  void ClickInWindow(int x, int y) {
    Tool("xdotool mousemove --window " + std::to_string(main_) + " " + std::to_string(x) +
        " " + std::to_string(y) + " click 1");
  }
  // The title bar's minimise button (the left one of the buttons at the right: minimise, then
  // maximise, shown but without effect on a window of fixed size, then close).
  // Once the window is the active one and its frame shows its buttons.
  std::vector<Point> ButtonsOfTheActiveWindow() {
    std::vector<Point> buttons;
    Until([&] {
      if (WindowIds(Tool("xdotool getactivewindow").text) != std::vector<Window>{main_}) {
        Tool("xdotool windowactivate --sync " + std::to_string(main_));
        return false;
      }
      buttons = TitleButtons();
      return buttons.size() >= 2;
    });
    return buttons;
  }
  void ClickMinimise() {
    const auto buttons = ButtonsOfTheActiveWindow();
    ASSERT_GE(buttons.size(), 2u) << "no title-bar buttons found";
    ClickAt(buttons.front());
  }
  void ClickCloseBox() {
    const auto buttons = ButtonsOfTheActiveWindow();
    ASSERT_GE(buttons.size(), 2u) << "no title-bar buttons found";
    ClickAt(buttons.back());
  }
  void PressAltF4() {
    Tool("xdotool windowactivate --sync " + std::to_string(main_));
    Tool("xdotool key --clearmodifiers alt+F4");
  }

  bool Until(const std::function<bool()>& check) {
    return e2e::WaitFor(check, *program_, kBound, milliseconds(25));
  }

  // Waits for the end of the program after a close; it must end normally, with the transmitter
  // switched off (the shut-down LED is checked) as the last thing the card saw.
  ::testing::AssertionResult ClosedNormally(std::size_t linesBeforeClose) {
    const auto status = program_->WaitForExit(kBound);
    if (!status) return ::testing::AssertionFailure() << "the program did not end" << Ended();
    if (!status->exited || status->code != 0) {
      return ::testing::AssertionFailure() << "the program ended badly: " << status->Describe()
                                           << Ended();
    }
    Lines expected(trace_->Lines().begin(),
                   trace_->Lines().begin() +
                       static_cast<std::ptrdiff_t>(std::min(linesBeforeClose, trace_->Lines().size())));
    expected.insert(expected.end(), kPowerOff.begin(), kPowerOff.end());
    if (trace_->Lines() != expected) {
      return ::testing::AssertionFailure() << "the close did not end with PowerOff alone:\n"
                                           << Numbered(trace_->Lines());
    }
    return ::testing::AssertionSuccess();
  }

  static std::string Numbered(const Lines& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += std::to_string(i + 1) + ": " + lines[i] + "\n";
    return out;
  }
  std::string Ended() {
    const auto& status = program_->Poll();
    return "\nprogram: " + (status ? status->Describe() : std::string("still running")) +
           "\n--- program output ---\n" + e2e::ReadWholeFile(dir_.File("program.log")) +
           "--- end ---";
  }

  TempDir dir_{"skyfon-desktop"};
  std::unique_ptr<Program> tray_;
  std::unique_ptr<Program> other_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<TraceFile> trace_;
  Window main_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Minimising sends the window to the tray; a double click with any button brings it back and
// removes the icon. A quick third click must not harm the program (the icon is gone by then).

struct TrayClick {
  const char* name;
  int button;  // 1 left, 2 middle, 3 right
  int clicks;
};
void PrintTo(const TrayClick& c, std::ostream* os) { *os << c.name; }

class TrayRoundTrip : public DesktopSession, public ::testing::WithParamInterface<TrayClick> {};

TEST_P(TrayRoundTrip, MinimiseToTheTrayAndClickBack) {
  const TrayClick& c = GetParam();
  StartNotificationArea();
  StartProgram(kSeed);
  ASSERT_TRUE(Until([&] { return MainShown(); })) << Describe(Main());

  ClickMinimise();
  ASSERT_TRUE(Until([&] { return !MainShown() && Icon().has_value(); }))
      << "minimising did not go to the tray: window " << Describe(Main()) << Windows();
  const Geometry icon = *Icon();
  ClickAt({icon.x + icon.width / 2, icon.y + icon.height / 2}, c.button, c.clicks);
  ASSERT_TRUE(Until([&] { return MainShown() && !Icon().has_value(); }))
      << "the window did not come back: " << Describe(Main()) << Ended();
  EXPECT_TRUE(Until([&] { return OuterSize() == Size(kCompactWidth, kCompactHeight); }))
      << OuterSize();
  EXPECT_EQ(trace_->Lines().size(), kActivationLines) << "the card saw more than the activation";
  EXPECT_EQ(Stored().count("MoveToTray"), 0u);

  PressAltF4();
  EXPECT_TRUE(ClosedNormally(kActivationLines));
}

INSTANTIATE_TEST_SUITE_P(Desktop, TrayRoundTrip,
                         ::testing::Values(TrayClick{"LeftDouble", 1, 2},
                                           TrayClick{"MiddleDouble", 2, 2},
                                           TrayClick{"RightDouble", 3, 2},
                                           TrayClick{"MiddleTriple", 2, 3},
                                           TrayClick{"RightTriple", 3, 3}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// "To tray at start": the window is shown, activated and hidden; the icon brings it back at its
// compact outer size.

TEST_F(DesktopSession, StartInTheTrayAndRestoreAtTheCompactSize) {
  StartNotificationArea();
  Settings seed = kSeed;
  seed["MoveToTray"] = "Yes";
  StartProgram(seed);
  ASSERT_TRUE(Until([&] { return !MainShown() && Icon().has_value(); }))
      << "not in the tray after the start: window " << Describe(Main()) << Windows();
  const Geometry icon = *Icon();
  ClickAt({icon.x + icon.width / 2, icon.y + icon.height / 2}, 1, 2);
  ASSERT_TRUE(Until([&] { return MainShown(); })) << Describe(Main());
  EXPECT_TRUE(Until([&] { return OuterSize() == Size(kCompactWidth, kCompactHeight); }))
      << "outer size " << OuterSize();
  EXPECT_EQ(Stored()["MoveToTray"], "Yes");

  ClickCloseBox();
  EXPECT_TRUE(ClosedNormally(kActivationLines));
}

// Without a notification area minimising stays an ordinary minimise (there would be no way back
// from the tray); the window comes back as the task bar brings it.
TEST_F(DesktopSession, WithoutANotificationAreaMinimiseAndRestore) {
  StartProgram(kSeed);
  ASSERT_TRUE(Until([&] { return MainShown(); })) << Describe(Main());
  ClickMinimise();
  ASSERT_TRUE(Until([&] {
    return Tool("xprop -id " + std::to_string(main_) + " WM_STATE").text.find("Iconic") !=
           std::string::npos;
  })) << "not minimised";
  EXPECT_FALSE(Icon().has_value());
  Tool("xdotool windowactivate --sync " + std::to_string(main_));
  ASSERT_TRUE(Until([&] { return MainShown(); })) << Describe(Main());
  EXPECT_TRUE(Until([&] { return OuterSize() == Size(kCompactWidth, kCompactHeight); }))
      << OuterSize();
  EXPECT_EQ(trace_->Lines().size(), kActivationLines);

  PressAltF4();
  EXPECT_TRUE(ClosedNormally(kActivationLines));
}

// The activation runs once per run: another window taking the focus and giving it back activates
// the window again, and the card sees nothing of it. A click on the Stereo LED afterwards is the
// only thing it sees (and proves the window has handled the activation before it).
TEST_F(DesktopSession, ASecondWindowTakesTheFocusAndGivesItBack) {
  StartNotificationArea();
  StartProgram(kSeed);
  ASSERT_TRUE(Until([&] { return MainShown(); })) << Describe(Main());
  other_ = std::make_unique<Program>("/usr/bin/xmessage", e2e::EnvChanges{}, dir_.File("other.log"),
                                     std::vector<std::string>{"-center", "another window"});
  std::vector<Window> others;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        others = WindowIds(Tool("xdotool search --onlyvisible --classname '^xmessage$'").text);
        return !others.empty();
      },
      *other_, kBound, milliseconds(20)));
  auto active = [] { return WindowIds(Tool("xdotool getactivewindow").text); };
  for (int round = 0; round < 2; ++round) {
    Tool("xdotool windowactivate --sync " + std::to_string(others.front()));
    ASSERT_TRUE(Until([&] { return active() == std::vector<Window>{others.front()}; }))
        << "the other window did not take the focus";
    Tool("xdotool windowactivate --sync " + std::to_string(main_));
    ASSERT_TRUE(Until([&] { return active() == std::vector<Window>{main_}; }))
        << "the focus did not come back";
  }
  ClickInWindow(80 + 30, 8 + 12);  // the Stereo LED
  ASSERT_TRUE(trace_->WaitForLines(kActivationLines + 1, *program_, kBound)) << Ended();
  const Lines lines = trace_->Lines();
  EXPECT_EQ(lines.size(), kActivationLines + 1) << Numbered(lines);
  EXPECT_EQ(lines.back(), "data 2F") << Numbered(lines);
  EXPECT_TRUE(Until([&] { return Stored()["Stereo"] == "Yes"; }));

  PressAltF4();
  EXPECT_TRUE(ClosedNormally(kActivationLines + 1));
}

// The options arrow opens and closes the panel (outer sizes with the frame), and the close box
// closes the window the normal way.
TEST_F(DesktopSession, OptionsPanelSizesAndTheCloseBox) {
  StartProgram(kSeed);
  ASSERT_TRUE(Until([&] { return MainShown(); })) << Describe(Main());
  ASSERT_TRUE(Until([&] { return OuterSize() == Size(kCompactWidth, kCompactHeight); }))
      << OuterSize();
  ClickInWindow(200 + 16, 8 + 12);  // the arrow
  EXPECT_TRUE(Until([&] { return OuterSize() == Size(392, 160); })) << OuterSize();
  // A second click within the double-click interval would be a double click on the arrow.
  std::this_thread::sleep_for(milliseconds(600));
  ClickInWindow(200 + 16, 8 + 12);
  EXPECT_TRUE(Until([&] { return OuterSize() == Size(kCompactWidth, kCompactHeight); }))
      << OuterSize();

  ClickCloseBox();
  EXPECT_TRUE(ClosedNormally(kActivationLines));
}

}  // namespace
}  // namespace skyfon::desktop
