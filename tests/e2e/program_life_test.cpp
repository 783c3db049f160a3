// The real program file of this build, started as a user starts it: offscreen, on the simulated
// card, with a settings store seeded as an earlier run left it. Each case lets the program reach
// the end of its first activation, closes its window with SIGTERM (the program closes it the
// normal way) and checks what the card received, in order, and what the store holds afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/aux_bus.hpp"
#include "tests/e2e/runner/program_run.hpp"
#include "tests/support/fake_sysfs.hpp"

namespace skyfon::e2e {
namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

constexpr bool k2005 = SKYFON_PROFILE == 2005;

// Generous bounds for a loaded machine: they only keep a blocked program from hanging the suite.
constexpr milliseconds kStartBound{60000};
constexpr milliseconds kExitBound{30000};

// What the card receives when the card is opened: SDA and SCL high, then the pins made outputs.
const Lines kOpen = {"data 04", "data 0C", "dir 2F"};



// One run of the program on a fresh simulated card and a store of its own.
class E2eRun : public ::testing::Test {
 protected:
  std::string ConfigHome() const { return dir_.File("config"); }
  std::string SettingsPath() const { return ConfigHome() + "/Velmora/Skyfon ULTRA.ini"; }
  std::string AutostartPath() const {
    return ConfigHome() + "/autostart/Skyfon ULTRA 3.0.desktop";
  }
  std::string TracePath() const { return dir_.File("card-trace.txt"); }
  std::string LogPath() const { return dir_.File("program.log"); }

  // The settings file as an earlier run of the program leaves it (the Qt INI format).
  void Seed(const Settings& settings) {
    if (settings.empty()) return;
    std::filesystem::create_directories(std::filesystem::path(SettingsPath()).parent_path());
    std::ofstream out(SettingsPath());
    out << "[v2.0]\n";
    for (const auto& [name, value] : settings) out << name << "=" << value << "\n";
  }

  // An autostart entry as another copy of the program left it.
  void SeedForeignAutostartEntry() {
    std::filesystem::create_directories(std::filesystem::path(AutostartPath()).parent_path());
    std::ofstream(AutostartPath()) << "[Desktop Entry]\nType=Application\n"
                                      "Name=Skyfon ULTRA 3.0\nExec=/opt/elsewhere/Skyfon_RDS\n";
  }
  // Whether the autostart entry names the program file that ran (quoted if its path needs it).
  bool AutostartNamesThisProgram() const {
    const std::string self = std::filesystem::canonical(SKYFON_PROGRAM_FILE).string();
    const std::string entry = ReadWholeFile(AutostartPath());
    return entry.find("\nExec=" + self + "\n") != std::string::npos ||
           entry.find("\nExec=\"" + self + "\"\n") != std::string::npos;
  }

  // Every value of the settings group, as the program stored it.
  Settings Stored() const {
    Settings all;
    QSettings store(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("v2.0"));
    for (const QString& key : store.childKeys()) {
      all[key.toStdString()] = store.value(key).toString().toStdString();
    }
    return all;
  }

  Program& Start(const char* scenario) {
    program_ = std::make_unique<Program>(
        SKYFON_PROGRAM_FILE,
        WithExtraEnv({{"QT_QPA_PLATFORM", "offscreen"},
                      {"SKYFON_DRIVER", "sim"},
                      {"SKYFON_SIM_CARD", scenario},
                      {"SKYFON_SIM_TRACE", TracePath()},
                      {"XDG_CONFIG_HOME", ConfigHome()}}),
        LogPath());
    return *program_;
  }
  // Variables a case adds to those of every program it starts.
  EnvChanges extraEnv_;
  EnvChanges WithExtraEnv(EnvChanges env) const {
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    return env;
  }

  // The same on the sysfs backend, over a fake tree with one card in I/O space: what the program
  // writes to the card's register file is watched from outside (a preloaded watcher).
  static constexpr const char* kSysfsCard = "0000:03:00.0";
  Program& StartOnSysfs() {
    tree_.Add(testing_support::FakeFunction("0000:00:07.3").Ids(0x8086, 0x7113).Io(4, 0xB000, 16));
    tree_.Add(testing_support::FakeFunction(kSysfsCard).Io(0, 0xE000, 256).Irq(17));
    const char* asan = std::getenv("ASAN_OPTIONS");
    program_ = std::make_unique<Program>(
        SKYFON_PROGRAM_FILE,
        WithExtraEnv({{"QT_QPA_PLATFORM", "offscreen"},
                      {"SKYFON_DRIVER", "sysfs"},
                      {"SKYFON_SYSFS_ROOT", tree_.Root()},
                      {"SKYFON_SIM_TRACE", TracePath()},
                      {"XDG_CONFIG_HOME", ConfigHome()},
                      {"LD_PRELOAD", SKYFON_WRITE_WATCH},
                      {"SKYFON_WATCH_ROOT", tree_.Root()},
                      {"SKYFON_WATCH_LOG", WatchPath()},
                      // A sanitizer build's runtime would object to a library loaded before it.
                      {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                           ":verify_asan_link_order=0"}}),
        LogPath());
    return *program_;
  }
  std::string WatchPath() const { return dir_.File("writes.txt"); }
  // The watched writes as the simulated card's trace lists them: each one-byte write to the
  // card's register file goes through the same bus watcher. Anything else is listed as it stands.
  Lines CardTraceOfWrites(const Lines& writes) const {
    const std::string scratch = dir_.File("decoded.txt");
    std::filesystem::remove(scratch);
    Lines odd;
    {
      sim::AuxBus bus(scratch);
      const std::string file = tree_.PathOf(kSysfsCard, "resource0") + " ";
      for (const std::string& w : writes) {
        unsigned offset = 0, value = 0;
        char extra = 0;
        if (w.rfind(file, 0) != 0 ||
            std::sscanf(w.c_str() + file.size(), "%u %x %c", &offset, &value, &extra) != 2) {
          odd.push_back("unexpected write: " + w);
          continue;
        }
        bus.OnRegisterWrite(offset, static_cast<std::uint8_t>(value));
      }
    }
    Lines lines;
    std::ifstream in(scratch);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.insert(lines.end(), odd.begin(), odd.end());
    return lines;
  }

  // Closes the window as the program is told to by its session (SIGTERM) and waits for its end.
  ::testing::AssertionResult CloseAndWait() {
    if (!program_->Send(SIGTERM)) {
      return ::testing::AssertionFailure() << "the program had ended before it was closed: "
                                           << Ended();
    }
    const auto status = program_->WaitForExit(kExitBound);
    if (!status) {
      return ::testing::AssertionFailure()
             << "the program did not end within " << kExitBound.count()
             << " ms of SIGTERM (blocked, e.g. on a message box)" << Log();
    }
    if (!status->exited || status->code != 0) {
      return ::testing::AssertionFailure() << "the program ended badly: " << status->Describe()
                                           << Log();
    }
    return ::testing::AssertionSuccess();
  }

  std::string Ended() {
    const auto& status = program_->Poll();
    return (status ? status->Describe() : std::string("still running")) + Log();
  }
  std::string Log() const {
    return "\n--- program output ---\n" + ReadWholeFile(LogPath()) + "--- end ---";
  }

  TempDir dir_;
  testing_support::FakeSysfs tree_;
  std::unique_ptr<Program> program_;
};

// ---------------------------------------------------------------------------------------------
// On the simulated card in I/O space, which traces every register write and bus message.

struct LifeCase {
  const char* name;
  Settings seeded;
  Lines activation;  // the card's trace once the first activation has ended
  Lines atClose;     // what closing the window adds to it
  Settings stored;   // the whole settings group after the run
};
void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

class FirstActivation : public E2eRun, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(FirstActivation, DrivesTheCardFromTheStoreAndClosesNormally) {
  const LifeCase& c = GetParam();
  Seed(c.seeded);
  Program& program = Start("io");
  TraceFile trace(TracePath());

  ASSERT_TRUE(trace.WaitForLines(c.activation.size(), program, kStartBound))
      << "the first activation did not reach the card; trace so far:\n"
      << Numbered(trace.Lines()) << "program: " << Ended();
  ASSERT_TRUE(CloseAndWait());

  EXPECT_EQ(trace.Lines(), Join({c.activation, c.atClose}))
      << "whole trace:\n" << Numbered(trace.Lines());
  EXPECT_EQ(Stored(), c.stored) << "settings file:\n" << ReadWholeFile(SettingsPath());
  EXPECT_FALSE(std::filesystem::exists(AutostartPath()))
      << "an autostart entry appeared although none existed";
}

// The frames: PowerOn is "dir 2F", "data 2F" and the synthesizer at the tuned frequency with
// port byte 0; PowerOff is "dir 2E" and the parking word C0 06 D2 C0 00; SetFrequency is one
// synthesizer frame C0 <divider> C0 <level>; Stereo writes data 2F, Mono data 2D.
const LifeCase kLifeCases[] = {
    {"FirstRunEmptyStore",
     {},
     Join({kOpen,
           {"dir 2E", "i2c C0 06 D2 C0 00",  // PowerOff
            "i2c C0 06 D6 C0 00",            // SetFrequency(87500, 0): nothing stored yet
            "i2c C0 07 D0 C0 02",            // the bar to the first-run level 2: 100.000 MHz
            "data 2D"}}),                    // Mono
     {},
     {{"Freq", "100.000MHz"}, {"Power", "2"}}},

    {"PowerOnLevel5Stereo",
     {{"Freq", "95.000MHz"}, {"PowerOn", "Yes"}, {"Power", "5"}, {"Stereo", "Yes"}},
     Join({kOpen,
           {"dir 2F", "data 2F", "i2c C0 07 D0 C0 00",  // the Power LED: PowerOn (100.000 MHz)
            "i2c C0 07 6C C0 05",                       // ... and its SetFrequency(95000, 5)
            "dir 2F", "data 2F", "i2c C0 07 6C C0 00",  // PowerOn
            "i2c C0 07 6C C0 05",                       // SetFrequency(95000, 5)
            "i2c C0 07 6C C0 05",                       // the power bar's SetFrequency
            "data 2F",                                  // Stereo
            "data 2F"}}),                               // the Stereo LED's Stereo
     {},  // the shut-down LED is off: the transmitter keeps running
     {{"Freq", "95.000MHz"}, {"PowerOn", "Yes"}, {"Power", "5"}, {"Stereo", "Yes"}}},

    {"ShutDownAtExit",
     {{"Freq", "100.000MHz"},
      {"PowerOn", "Yes"},
      {"Power", "9"},
      {"Stereo", "No"},
      {"ShutDownAtExit", "Yes"}},
     Join({kOpen,
           {"dir 2F", "data 2F", "i2c C0 07 D0 C0 00", "i2c C0 07 D0 C0 09",  // Power LED
            "dir 2F", "data 2F", "i2c C0 07 D0 C0 00", "i2c C0 07 D0 C0 09",  // PowerOn, tuning
            "i2c C0 07 D0 C0 09",                                             // power bar
            "data 2D"}}),                                                     // Mono
     {"dir 2E", "i2c C0 06 D2 C0 00"},                                        // PowerOff
     {{"Freq", "100.000MHz"},
      {"PowerOn", "Yes"},
      {"Power", "9"},
      {"Stereo", "No"},
      {"ShutDownAtExit", "Yes"}}},

    {"PowerOffLevel7",
     {{"Freq", "101.500MHz"}, {"PowerOn", "No"}, {"Power", "7"}},
     Join({kOpen,
           {"dir 2E", "i2c C0 06 D2 C0 00",  // PowerOff
            "i2c C0 06 D6 C0 07",            // SetFrequency(87500, 7)
            "i2c C0 07 EE C0 07",            // the power bar: SetFrequency(101500, 7)
            "data 2D"}}),
     {},
     {{"Freq", "101.500MHz"}, {"PowerOn", "No"}, {"Power", "7"}}},

    // 86.5 MHz lies inside the 2006+ card's range and below the 2005 card's, which wraps it to
    // the top of its range.
    {"StoredFrequencyBelow87500",
     {{"Freq", "86.500MHz"}, {"PowerOn", "Yes"}, {"Power", "3"}},
     k2005 ? Join({kOpen,
                   {"dir 2F", "data 2F", "i2c C0 07 D0 C0 00", "i2c C0 08 70 C0 03",
                    "dir 2F", "data 2F", "i2c C0 08 70 C0 00", "i2c C0 08 70 C0 03",
                    "i2c C0 08 70 C0 03", "data 2D"}})
           : Join({kOpen,
                   {"dir 2F", "data 2F", "i2c C0 07 D0 C0 00", "i2c C0 06 C2 C0 03",
                    "dir 2F", "data 2F", "i2c C0 06 C2 C0 00", "i2c C0 06 C2 C0 03",
                    "i2c C0 06 C2 C0 03", "data 2D"}}),
     {},
     {{"Freq", k2005 ? "108.000MHz" : "86.500MHz"}, {"PowerOn", "Yes"}, {"Power", "3"}}},
};

std::string CaseName(const ::testing::TestParamInfo<LifeCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(E2e, FirstActivation, ::testing::ValuesIn(kLifeCases), CaseName);

// The same runs with SKYFON_DRIVER=sysfs over a fake sysfs tree: the card's I/O register file
// receives the writes that make exactly the simulated card's trace, in the same order.
class FirstActivationOnSysfs : public FirstActivation {};

TEST_P(FirstActivationOnSysfs, TheRegisterFileGetsWhatTheSimulatedCardTraces) {
  const LifeCase& c = GetParam();
  Seed(c.seeded);
  Program& program = StartOnSysfs();
  TraceFile writes(WatchPath());
  ASSERT_TRUE(writes.WaitUntil(
      [&](const Lines& w) { return CardTraceOfWrites(w).size() >= c.activation.size(); }, program,
      kStartBound))
      << "the first activation did not reach the card; writes so far:\n"
      << Numbered(CardTraceOfWrites(writes.Lines())) << "program: " << Ended();
  ASSERT_TRUE(CloseAndWait());

  EXPECT_EQ(CardTraceOfWrites(writes.Lines()), Join({c.activation, c.atClose}))
      << "as the card's trace:\n" << Numbered(CardTraceOfWrites(writes.Lines()));
  // The trace the program itself keeps of what it sent (for a user's report) says the same.
  EXPECT_EQ(TraceFile(TracePath()).Lines(), Join({c.activation, c.atClose}));
  EXPECT_EQ(Stored(), c.stored) << "settings file:\n" << ReadWholeFile(SettingsPath());
  // The function decodes its range as the firmware left it: nothing to enable (which only root
  // may), although `enable` reads 0 as the kernel shows every function no driver enabled.
  EXPECT_EQ(tree_.Contents(kSysfsCard, "enable"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(E2e, FirstActivationOnSysfs, ::testing::ValuesIn(kLifeCases), CaseName);

// An Update RDS asked for over the remote channel reaches the card's register file on the sysfs
// backend frame by frame as the simulated card traces the same update.
TEST_F(E2eRun, OnSysfsAnUpdateRdsReachesTheRegisterFileAsTheSimulatedCardTracesIt) {
  const std::string runtime = dir_.File("run");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  extraEnv_ = {{"XDG_RUNTIME_DIR", runtime}};
  const std::size_t frames = k2005 ? 83 : 92;
  int clients = 0;
  // The program file as a client of the running window; its exit code.
  const auto client = [&](const char* command) {
    const std::string log = dir_.File("client-" + std::to_string(++clients) + ".log");
    Program run(SKYFON_PROGRAM_FILE,
                WithExtraEnv({{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", ConfigHome()}}),
                log, {command});
    const auto status = run.WaitForExit(kExitBound);
    return status && status->exited ? status->code : -1;
  };
  // Once the window answers (its first activation has ended), one Update RDS; the card's lines of
  // the update, as `lines()` lists what the card received.
  const auto update = [&](Program& window, const std::function<Lines()>& lines) -> Lines {
    if (!WaitFor([&] { return client("--status") == 0; }, window, kStartBound,
                 milliseconds(50))) {
      ADD_FAILURE() << "the window never answered: " << Ended();
      return {};
    }
    const std::size_t before = lines().size();
    EXPECT_EQ(client("--update-rds"), 0);
    if (!WaitFor([&] { return lines().size() >= before + frames; }, window, kStartBound,
                 milliseconds(20))) {
      ADD_FAILURE() << "the update did not reach the card:\n" << Numbered(lines()) << Ended();
    }
    EXPECT_TRUE(CloseAndWait());
    const Lines all = lines();
    return all.size() >= before ? Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end())
                                : Lines{};
  };
  const Settings seeded = {{"PS", "ON AIR"}, {"RT", "Hello, world"}, {"PowerOn", "Yes"}};

  Seed(seeded);
  Program& simulated = Start("io");
  TraceFile simTrace(TracePath());
  const Lines onSim = update(simulated, [&] { return simTrace.Lines(); });
  ASSERT_FALSE(HasFailure());

  std::filesystem::remove_all(ConfigHome());
  std::filesystem::remove(TracePath());
  Seed(seeded);
  Program& window = StartOnSysfs();
  TraceFile writes(WatchPath());
  const Lines onSysfs = update(window, [&] { return CardTraceOfWrites(writes.Lines()); });

  // The update's frames and then the power-off of the close, on both.
  ASSERT_GE(onSim.size(), frames) << Numbered(onSim);
  EXPECT_EQ(onSysfs, onSim) << "on sysfs:\n" << Numbered(onSysfs) << "simulated:\n"
                            << Numbered(onSim);
}

// A card that cannot be opened on the sysfs backend: the program runs on as without a card, and
// nothing reaches the card's files.
TEST_F(E2eRun, OnSysfsABoundKernelDriverKeepsTheProgramOffTheCard) {
  tree_.Add(testing_support::FakeFunction("0000:03:00.0").Io(0, 0xE000, 256).BoundTo("snd_x"));
  Program& program = StartOnSysfs();
  ASSERT_TRUE(program.WaitForHandler(SIGTERM, kStartBound)) << Ended();
  ASSERT_TRUE(CloseAndWait());
  EXPECT_FALSE(std::filesystem::exists(WatchPath())) << ReadWholeFile(WatchPath());
  EXPECT_EQ(Stored(), (Settings{{"Freq", "100.000MHz"}, {"Power", "2"}}))
      << ReadWholeFile(SettingsPath());
}

// --list-cards answers and ends without a window: with no display and no platform chosen, a
// window could not even start. Unset SKYFON_DRIVER means the sysfs backend on Linux.
TEST_F(E2eRun, ListCardsPrintsTheCardsAndEndsWithoutAWindow) {
  tree_.Add(testing_support::FakeFunction("0000:00:07.3").Ids(0x8086, 0x7113).Io(4, 0xB000, 16));
  tree_.Add(testing_support::FakeFunction("0000:03:00.0").Io(0, 0xE000, 256).Irq(17));
  tree_.Add(testing_support::FakeFunction("0000:04:00.0").Mem(0, 0xFEBF0000, 4096).BoundTo("snd_x"));
  Program program(SKYFON_PROGRAM_FILE,
                  EnvChanges{{"SKYFON_DRIVER", std::nullopt},
                             {"SKYFON_SYSFS_ROOT", tree_.Root()},
                             {"QT_QPA_PLATFORM", std::nullopt},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"XDG_CONFIG_HOME", ConfigHome()}},
                  LogPath(), {"--list-cards"});
  const auto status = program.WaitForExit(kExitBound);
  ASSERT_TRUE(status) << "still running" << Log();
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe() << Log();
  const std::string out = ReadWholeFile(LogPath());
  const std::string parts[] = {
       std::string("Driver: version 800 (Linux PCI sysfs, interface level 8.00)\n"),
        "Card 0 (the one this program opens): bus 3, slot 0, function 0\n  sysfs folder: " +
            tree_.Folder("0000:03:00.0") + "\n  kernel driver: none\n",
        std::string("  I/O 0xE000, 256 bytes\n  interrupt 17\n  may open: yes\n"),
        std::string("Card 1: bus 4, slot 0, function 0\n"),
        std::string("  kernel driver: snd_x\n"), std::string("  memory 0xFEBF0000, 4096 bytes\n"),
        std::string("  may open: no, 0000:04:00.0 is claimed by the kernel driver 'snd_x'")};
  for (const std::string& part : parts) {
    EXPECT_NE(out.find(part), std::string::npos) << "missing:\n" << part << "\nin:\n" << out;
  }
  EXPECT_EQ(out.find("0x8086"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(SettingsPath()));  // no window, no activation
  EXPECT_EQ(tree_.Contents("0000:03:00.0", "enable"), "0\n");  // the list changes nothing
}

// ---------------------------------------------------------------------------------------------
// A run in which the late steps of the activation leave marks outside the card too: the power
// level is clamped and stored (step 5), and an autostart entry that points elsewhere is written
// again with the path of the program file that runs (step 14), the last step that writes before
// MoveToTray (step 15).

TEST_F(E2eRun, RewritesTheAutostartEntryWithTheRunningProgramFile) {
  Seed({{"Power", "20"}, {"Rds", "Yes"}, {"MoveToTray", "Yes"}});
  SeedForeignAutostartEntry();
  Program& program = Start("io");
  TraceFile trace(TracePath());
  const Lines activation = Join({kOpen,
                                 {"dir 2E", "i2c C0 06 D2 C0 00",  // PowerOff
                                  "i2c C0 06 D6 C0 14",  // 87.5 MHz with the stored level as is
                                  "i2c C0 07 D0 C0 0F",  // the bar clamps 20 to 15
                                  "data 2D"}});
  ASSERT_TRUE(trace.WaitForLines(activation.size(), program, kStartBound))
      << Numbered(trace.Lines()) << Ended();
  ASSERT_TRUE(CloseAndWait());

  EXPECT_EQ(trace.Lines(), activation) << Numbered(trace.Lines());
  EXPECT_TRUE(AutostartNamesThisProgram()) << ReadWholeFile(AutostartPath());
  EXPECT_EQ(Stored(), (Settings{{"Freq", "100.000MHz"},
                                {"Power", "15"},
                                {"Rds", "Yes"},
                                {"MoveToTray", "Yes"}}))
      << ReadWholeFile(SettingsPath());
}

// ---------------------------------------------------------------------------------------------
// Without a driver the program reports the failed open in its box, and after the box has been
// answered it shows the window and runs the activation; nothing reaches any card. A close request
// (SIGTERM) answers that box like its OK button, and also every box that follows it: a stored
// power level that does not convert ends the activation with a second box, which must not keep
// the program up.

struct NoDriverCase {
  const char* name;
  Settings seeded;
  Settings stored;            // the whole settings group after the run
  bool autostartRewritten;    // the activation reached step 14
};
void PrintTo(const NoDriverCase& c, std::ostream* os) { *os << c.name; }

class WithoutDriver : public E2eRun, public ::testing::WithParamInterface<NoDriverCase> {};

TEST_P(WithoutDriver, SigtermAnswersEveryBoxAndTheProgramEnds) {
  const NoDriverCase& c = GetParam();
  Seed(c.seeded);
  SeedForeignAutostartEntry();
  Program& program = Start("absent");
  // SIGTERM before the program handles it would kill it outright.
  ASSERT_TRUE(program.WaitForHandler(SIGTERM, kStartBound)) << Ended();
  ASSERT_TRUE(CloseAndWait());
  EXPECT_FALSE(std::filesystem::exists(TracePath()) &&
               std::filesystem::file_size(TracePath()) != 0)
      << ReadWholeFile(TracePath());
  EXPECT_EQ(Stored(), c.stored) << ReadWholeFile(SettingsPath());
  EXPECT_EQ(AutostartNamesThisProgram(), c.autostartRewritten) << ReadWholeFile(AutostartPath());
}

const NoDriverCase kNoDriverCases[] = {
    // The activation runs to its end: its first-run writes, and the autostart entry of step 14.
    {"WholeActivation", {}, {{"Freq", "100.000MHz"}, {"Power", "2"}}, true},
    // The tuning of step 4 reads the power level and fails: the stored frequency is put back,
    // the activation ends there with its box, and the later steps leave the store alone.
    {"PowerThatDoesNotConvert",
     {{"Power", "abc"}},
     {{"Freq", "100.000MHz"}, {"Power", "abc"}},
     false},
};

INSTANTIATE_TEST_SUITE_P(E2e, WithoutDriver, ::testing::ValuesIn(kNoDriverCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// The trace is a file that people watch, possibly through a FIFO. Whatever becomes of its reader
// or its disk, the program starts, runs its activation, closes the normal way (the shut-down LED
// switches the transmitter off) and says once on stderr that trace lines are being lost.

enum class TraceTarget { FifoWithoutReader, FifoReaderGone, FullDisk };

struct TraceTargetCase {
  const char* name;
  TraceTarget target;
  const char* report;  // what stderr says, once
};
void PrintTo(const TraceTargetCase& c, std::ostream* os) { *os << c.name; }

class TraceFileTarget : public E2eRun, public ::testing::WithParamInterface<TraceTargetCase> {
 protected:
  Program& StartTracingTo(const std::string& trace) {
    program_ = std::make_unique<Program>(
        SKYFON_PROGRAM_FILE,
        EnvChanges{{"QT_QPA_PLATFORM", "offscreen"},
                   {"SKYFON_DRIVER", "sim"},
                   {"SKYFON_SIM_CARD", "io"},
                   {"SKYFON_SIM_TRACE", trace},
                   {"XDG_CONFIG_HOME", ConfigHome()}},
        LogPath());
    return *program_;
  }
  std::size_t Occurrences(const std::string& text) const {
    const std::string log = ReadWholeFile(LogPath());
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_P(TraceFileTarget, ProgramRunsAndClosesNormallyAndSaysSoOnce) {
  const TraceTargetCase& c = GetParam();
  Seed({{"PowerOn", "Yes"}, {"Power", "5"}, {"ShutDownAtExit", "Yes"}});
  SeedForeignAutostartEntry();
  const std::string fifo = dir_.File("trace.fifo");
  int reader = -1;
  std::string trace = fifo;
  if (c.target == TraceTarget::FullDisk) {
    trace = "/dev/full";
  } else {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (c.target == TraceTarget::FifoReaderGone) {
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
  }
  Program& program = StartTracingTo(trace);

  // The activation has ended once its last writing step has rewritten the autostart entry.
  ASSERT_TRUE(WaitFor([&] { return AutostartNamesThisProgram(); }, program, kStartBound))
      << "the activation did not end: " << Ended();
  if (reader >= 0) {
    // The reader saw the activation and goes away before the close is traced.
    std::string seen;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
    EXPECT_NE(seen.find("data 2D"), std::string::npos) << seen;
    close(reader);
  }
  ASSERT_TRUE(CloseAndWait());
  EXPECT_EQ(Occurrences(c.report), 1u) << Log();
}

const TraceTargetCase kTraceTargets[] = {
    {"FifoWithoutReader", TraceTarget::FifoWithoutReader, "cannot open the trace file"},
    {"FifoReaderGone", TraceTarget::FifoReaderGone, "are being lost"},
    {"FullDisk", TraceTarget::FullDisk, "are being lost"},
};

INSTANTIATE_TEST_SUITE_P(E2e, TraceFileTarget, ::testing::ValuesIn(kTraceTargets),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace skyfon::e2e
