// The real program file of this build following a real media player: mpv with its MPRIS plugin,
// headless, on a session bus of the test's own, driven by playerctl, playing WAV files that this
// test writes with a title in their INFO list. The RT on the simulated card's trace follows the
// title; a pause gives the RT back or keeps the title, as the setting says. Without any session
// bus the window says so once and runs on.
#include <gtest/gtest.h>

#include <signal.h>

#include <QSettings>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/runner/program_run.hpp"
#include "tests/e2e/runner/running_window.hpp"

namespace skyfon::e2e {
namespace {

using Lines = std::vector<std::string>;

constexpr bool k2005 = SKYFON_PROFILE == 2005;


// A case's own running window (RunningWindow) whose programs find the session bus at a socket
// of the case's own: started by the case, or nothing there.
class PlayerRun : public RunningWindow {
 protected:
  void SetUp() override {
    RunningWindow::SetUp();
    // Every program the case starts inherits it.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + BusSocket()).c_str(), 1);
  }
  std::string BusSocket() const { return dir_.File("bus"); }

  // The tools of the real player's side; a missing one fails the case, naming its package.
  void FindPlayerTools() {
    const std::pair<const char*, const char*> tools[] = {
        {"dbus-daemon", "dbus-daemon"}, {"mpv", "mpv"}, {"playerctl", "playerctl"}};
    for (const auto& [tool, package] : tools) {
      tools_[tool] = Which(tool);
      ASSERT_FALSE(tools_[tool].empty())
          << tool << " is not installed (Debian package " << package
          << "; scripts/install-deps.sh test installs it)";
    }
    for (const char* plugin : {"/usr/lib/mpv-mpris/mpris.so", "/etc/mpv/scripts/mpris.so"}) {
      if (std::filesystem::exists(plugin)) {
        plugin_ = plugin;
        break;
      }
    }
    ASSERT_FALSE(plugin_.empty()) << "mpv's MPRIS plugin is not installed (Debian package mpv-mpris)";
  }

  // The case's session bus.
  void StartBus() {
    bus_ = std::make_unique<Program>(
        tools_["dbus-daemon"], Env(), dir_.File("bus.log"),
        std::vector<std::string>{"--session", "--nofork", "--address=unix:path=" + BusSocket()});
    ASSERT_TRUE(WaitFor([this] { return std::filesystem::exists(BusSocket()); }, *bus_, kStartBound))
        << "the bus never listened\n" << ReadWholeFile(dir_.File("bus.log"));
  }

  // mpv with its MPRIS plugin, paused on `file`, once the player can be driven.
  void StartMpv(const std::string& file) {
    mpv_ = std::make_unique<Program>(
        tools_["mpv"], Env(), dir_.File("mpv.log"),
        std::vector<std::string>{"--no-config", "--no-video", "--ao=null", "--idle=yes",
                                 "--loop-file=inf", "--pause", "--script=" + plugin_, file});
    ASSERT_TRUE(WaitFor([this] { return Ctl({"status"}).code == 0; }, *mpv_, kStartBound,
                        milliseconds(50)))
        << "mpv never appeared on the bus\n" << ReadWholeFile(dir_.File("mpv.log"));
  }

  // playerctl for mpv; its exit code.
  ClientResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), "--player=mpv");
    const std::string log = dir_.File("playerctl-" + std::to_string(++ctls_) + ".log");
    Program ctl(tools_["playerctl"], Env(), log, args);
    const auto status = ctl.WaitForExit(kClientBound);
    ClientResult r;
    r.output = ReadWholeFile(log);
    if (status && status->exited) r.code = status->code;
    return r;
  }

  std::string Stored(const std::string& name) const {
    QSettings store(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    return store.value(QStringLiteral("v2.0/") + QString::fromStdString(name)).toString().toStdString();
  }

  void StartWindowAndTrace() {
    StartWindow();
    trace_ = std::make_unique<TraceFile>(TracePath());
    mark_ = trace_->Lines().size();
  }

  // The live radiotext frames of `text` are the next lines of the trace, and nothing else (a
  // player's stand-in title, the file's name before the file's own title, never goes out).
  ::testing::AssertionResult AwaitLiveRt(const std::string& text) {
    const Lines want = LiveRtFrames(text);
    const bool came = trace_->WaitUntil(
        [&](const Lines& l) {
          return l.size() >= mark_ + want.size() &&
                 Lines(l.end() - static_cast<long>(want.size()), l.end()) == want;
        },
        *window_, kStartBound);
    const Lines added(trace_->Lines().begin() + static_cast<long>(mark_), trace_->Lines().end());
    mark_ = trace_->Lines().size();
    return ::testing::AssertionResult(came && added == want)
           << "for '" << text << "' the trace got:\n" << Numbered(added) << WindowLog();
  }

  std::map<std::string, std::string> tools_;
  std::string plugin_;
  std::unique_ptr<Program> bus_;
  std::unique_ptr<Program> mpv_;
  std::unique_ptr<TraceFile> trace_;
  std::size_t mark_ = 0;
  int ctls_ = 0;
};

const Settings kSeed = {{"Freq", "100.000MHz"}, {"PowerOn", "No"}, {"Power", "5"},
                        {"Stereo", "No"},       {"RT", "Stored RT"}};

TEST_F(PlayerRun, RtFollowsTheTitleARealPlayerPlays) {
  ASSERT_NO_FATAL_FAILURE(FindPlayerTools());
  ASSERT_NO_FATAL_FAILURE(StartBus());
  const std::string first = dir_.File("first.wav"), second = dir_.File("second.wav"),
                    third = dir_.File("third.wav");
  WriteWav(first, "First Song");
  WriteWav(second, "Second Song");
  WriteWav(third, "Third Song");
  ASSERT_NO_FATAL_FAILURE(StartMpv(first));
  Seed(kSeed);
  StartWindowAndTrace();

  ClientResult r = Client({"--now-playing", "mpris:mpv"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "ok\n");  // no warning: a player is no file
  EXPECT_EQ(Stored("NowPlayingFile"), "mpris:mpv");
  EXPECT_EQ(Status("now_playing"), "mpris:mpv");
  r = Client({"--now-playing-stop", "stored"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Stored("NowPlayingWhenStopped"), "stored");

  ASSERT_EQ(Ctl({"play"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("First Song"));
  EXPECT_EQ(Status("rt"), "First Song");
  EXPECT_EQ(Stored("RT"), "Stored RT");  // a title is not the station's RT
  EXPECT_EQ(Status("now_playing_player"), "org.mpris.MediaPlayer2.mpv");

  ASSERT_EQ(Ctl({"open", "file://" + second}).code, 0);
  // mpv's stand-in title (the file's name) never goes on air: the next frames are the title's.
  ASSERT_TRUE(AwaitLiveRt("Second Song"));
  // Paused: back to the RT from before the player.
  ASSERT_EQ(Ctl({"pause"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("Stored RT"));
  EXPECT_EQ(Stored("RT"), "Stored RT");

  // Keep the title: the pause sends nothing, the next title comes next on the trace.
  ASSERT_EQ(Client({"--now-playing-stop", "keep"}).code, 0);
  ASSERT_EQ(Client({"--now-playing-template", "Now: %s"}).code, 0);
  ASSERT_EQ(Ctl({"play"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("Now: Second Song"));
  ASSERT_EQ(Ctl({"pause"}).code, 0);
  ASSERT_EQ(Ctl({"open", "file://" + third}).code, 0);
  ASSERT_EQ(Ctl({"play"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("Now: Third Song"));

  // The player quits while it plays: with "stored", the RT goes back.
  ASSERT_EQ(Client({"--now-playing-stop", "stored"}).code, 0);
  mpv_->Send(SIGTERM);
  ASSERT_TRUE(mpv_->WaitForExit(kStartBound));
  ASSERT_TRUE(AwaitLiveRt("Stored RT"));
  EXPECT_EQ(Status("now_playing_player"), "");
}

// No session bus at all: said once, and the window runs on; a file whose path starts with
// "mpris:" is followed as a file when named as ./mpris:...
TEST_F(PlayerRun, WithoutASessionBusTheWindowSaysSoOnceAndRunsOn) {
  Settings seed = kSeed;
  seed["NowPlayingFile"] = "mpris:";
  Seed(seed);
  StartWindowAndTrace();  // no bus was started: nothing listens at the bus address
  EXPECT_EQ(Status("now_playing"), "mpris:");
  const std::string log = ReadWholeFile(dir_.File("window.log"));
  const std::string said = "now-playing: no session bus";
  EXPECT_NE(log.find(said), std::string::npos) << WindowLog();
  EXPECT_EQ(log.find(said), log.rfind(said)) << WindowLog();

  const std::filesystem::path folder = std::filesystem::canonical(dir_.Path());
  std::ofstream(folder / "mpris:song.txt") << "A File Title\n";
  const ClientResult named = Client({"--now-playing", "./mpris:song.txt"}, folder.string());
  ASSERT_EQ(named.code, 0) << named.output;
  EXPECT_EQ(Stored("NowPlayingFile"), (folder / "mpris:song.txt").string());
  ASSERT_TRUE(AwaitLiveRt("A File Title"));
}

// A second real player: audacious, headless, with its MPRIS plugin (on by default), playing
// through SDL's silent output. Its titles reach the card as they are; the settings keep the
// station's RT; a pause, then the player's end, give the station's RT back.
class AudaciousRun : public PlayerRun {
 protected:
  void FindAudacious() {
    for (const auto& [tool, package] : {std::pair<const char*, const char*>{"dbus-daemon", "dbus-daemon"},
                                        {"audacious", "audacious"},
                                        {"audtool", "audacious"},
                                        {"playerctl", "playerctl"}}) {
      tools_[tool] = Which(tool);
      ASSERT_FALSE(tools_[tool].empty())
          << tool << " is not installed (Debian package " << package
          << "; scripts/install-deps.sh test installs it)";
    }
  }
  EnvChanges PlayerEnv() const {
    EnvChanges env = Env();
    env.emplace_back("XDG_CONFIG_HOME", dir_.File("audacious-config"));
    env.emplace_back("SDL_AUDIODRIVER", "dummy");
    return env;
  }
  // audtool or playerctl for audacious; its exit code and output.
  ClientResult Tool(const std::string& tool, std::vector<std::string> args) {
    if (tool == "playerctl") args.insert(args.begin(), "--player=audacious");
    const std::string log = dir_.File(tool + "-" + std::to_string(++ctls_) + ".log");
    Program run(tools_[tool], PlayerEnv(), log, args);
    const auto status = run.WaitForExit(kClientBound);
    ClientResult r;
    r.output = ReadWholeFile(log);
    if (status && status->exited) r.code = status->code;
    return r;
  }
  // audacious, headless, its playlist `file` alone, once it answers on the bus. A first run
  // writes its plugin list, in which the silent output is then chosen.
  void StartAudacious(const std::string& file) {
    const std::string config = dir_.File("audacious-config") + "/audacious";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/config") << "[audacious]\nmetadata_fallbacks=FALSE\n";
    auto start = [&](std::vector<std::string> args) {
      audacious_ = std::make_unique<Program>(tools_["audacious"], PlayerEnv(),
                                             dir_.File("audacious.log"), args);
      return WaitFor([this] { return Tool("playerctl", {"status"}).code == 0; }, *audacious_,
                     kStartBound, milliseconds(100));
    };
    ASSERT_TRUE(start({"-H"})) << "audacious never appeared on the bus\n"
                               << ReadWholeFile(dir_.File("audacious.log"));
    ASSERT_EQ(Tool("audtool", {"shutdown"}).code, 0);
    ASSERT_TRUE(audacious_->WaitForExit(kStartBound));
    const std::string registry = config + "/plugin-registry";
    std::ifstream in(registry);
    std::string text, line, block;
    while (std::getline(in, line)) {
      if (line.rfind("output ", 0) == 0 || line.rfind("general ", 0) == 0 ||
          line.rfind("input ", 0) == 0 || line.rfind("transport ", 0) == 0 ||
          line.rfind("playlist ", 0) == 0 || line.rfind("effect ", 0) == 0 ||
          line.rfind("vis ", 0) == 0 || line.rfind("iface ", 0) == 0) {
        block = line;
      }
      if (line.rfind("enabled ", 0) == 0 && block.rfind("output ", 0) == 0) {
        line = block.find("sdlout") != std::string::npos ? "enabled 1" : "enabled 0";
      }
      text += line + "\n";
    }
    ASSERT_NE(text.find("sdlout"), std::string::npos) << "audacious lists no SDL output";
    std::ofstream(registry, std::ios::trunc) << text;
    ASSERT_TRUE(start({"-H", file})) << "audacious never came back\n"
                                     << ReadWholeFile(dir_.File("audacious.log"));
  }

  std::unique_ptr<Program> audacious_;
};

TEST_F(AudaciousRun, RtFollowsTheTitleAudaciousPlaysAndTheStoreKeepsTheStationsRt) {
  ASSERT_NO_FATAL_FAILURE(FindAudacious());
  ASSERT_NO_FATAL_FAILURE(StartBus());
  const std::string first = dir_.File("first.wav"), second = dir_.File("second.wav");
  WriteWav(first, "First Song", 600);
  WriteWav(second, "Second Song", 600);
  ASSERT_NO_FATAL_FAILURE(StartAudacious(first));
  Seed(kSeed);
  StartWindowAndTrace();
  ASSERT_EQ(Client({"--now-playing", "mpris:audacious"}).code, 0);
  ASSERT_EQ(Client({"--now-playing-stop", "stored"}).code, 0);
  const std::string stored = ReadWholeFile(SettingsPath());

  ASSERT_EQ(Tool("playerctl", {"play"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("First Song"));
  EXPECT_EQ(Status("rt"), "First Song");
  EXPECT_EQ(Status("now_playing_player"), "org.mpris.MediaPlayer2.audacious");
  ASSERT_EQ(Tool("audtool", {"playlist-addurl", "file://" + second}).code, 0);
  ASSERT_EQ(Tool("audtool", {"playlist-jump", "2"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("Second Song"));
  // Titles are not the station's RT: the settings file is as it was.
  EXPECT_EQ(ReadWholeFile(SettingsPath()), stored);
  EXPECT_EQ(Stored("RT"), "Stored RT");

  ASSERT_EQ(Tool("playerctl", {"pause"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("Stored RT"));
  ASSERT_EQ(Tool("playerctl", {"play"}).code, 0);
  ASSERT_TRUE(AwaitLiveRt("Second Song"));
  // The player quits while it plays: the station's RT again.
  ASSERT_EQ(Tool("audtool", {"shutdown"}).code, 0);
  ASSERT_TRUE(audacious_->WaitForExit(kStartBound));
  ASSERT_TRUE(AwaitLiveRt("Stored RT"));
  EXPECT_EQ(Status("now_playing_player"), "");
  EXPECT_EQ(ReadWholeFile(SettingsPath()), stored);
}

}  // namespace
}  // namespace skyfon::e2e
