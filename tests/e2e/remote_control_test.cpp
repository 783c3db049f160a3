// The real program file of this build, driven by later starts of the same file: the commands
// reach the running window through its local channel, and the now-playing file drives its
// radiotext. Each case checks what the card received (its trace), what the window shows (the
// program's own --status) and what the settings file holds; refusals leave trace and file alone.
// Every case has a runtime folder of its own, so parallel cases never reach each other's window.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSettings>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/runner/program_run.hpp"
#include "tests/e2e/runner/running_window.hpp"
#include "ui/inputs/now_playing.hpp"

namespace skyfon::e2e {
namespace {

using Lines = std::vector<std::string>;

constexpr bool k2005 = SKYFON_PROFILE == 2005;
// Writes closer together than the window's quiet time after a change are read as one.
constexpr milliseconds kGatherTime{TNowPlaying::kDebounceMs};

class RemoteRun : public RunningWindow {
 protected:
  static std::string ReadAll(int fd) {
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
};

const Settings kSeed = {{"Freq", "100.000MHz"}, {"PowerOn", "No"}, {"Power", "5"}, {"Stereo", "No"}};

// ---------------------------------------------------------------------------------------------
// Each command through the window's own control: trace, window and store.

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  Lines frames;             // what the card receives for it
  std::string statusKey, statusValue;
  std::string storedKey, storedValue;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class Command : public RemoteRun, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Command, GoesThroughTheWindowToTheCardAndTheStore) {
  const CommandCase& c = GetParam();
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();

  const ClientResult r = Client(c.args);
  ASSERT_EQ(r.code, 0) << r.output << WindowLog();

  ASSERT_TRUE(trace.WaitForLines(before + c.frames.size(), window, kStartBound));
  const Lines added(trace.Lines().begin() + static_cast<long>(before), trace.Lines().end());
  EXPECT_EQ(added, c.frames) << "added to the trace:\n" << Numbered(added);
  EXPECT_EQ(Status(c.statusKey), c.statusValue);
  EXPECT_EQ(Stored()[c.storedKey], c.storedValue) << ReadWholeFile(SettingsPath());
}

const CommandCase kCommands[] = {
    // 99.8 MHz: divider 1996 (07 CC), the stored level 5.
    {"Freq", {"--freq", "99.8"}, {"i2c C0 07 CC C0 05"}, "frequency", "99.800MHz", "Freq", "99.800MHz"},
    {"FreqTopOfRange", {"--freq", "108"}, {"i2c C0 08 70 C0 05"}, "frequency", "108.000MHz", "Freq",
     "108.000MHz"},
    {"Power", {"--power", "9"}, {"i2c C0 07 D0 C0 09"}, "power", "9", "Power", "9"},
    // The Power LED: PowerOn (the stereo pin stays low: mono), then the tuning with the stored
    // level.
    {"On", {"--on"}, {"dir 2F", "data 2D", "i2c C0 07 D0 C0 00", "i2c C0 07 D0 C0 05"},
     "transmitter", "on", "PowerOn", "Yes"},
    {"Stereo", {"--stereo"}, {"data 2F"}, "stereo", "on", "Stereo", "Yes"},
    // The fields store their text; only an update sends it.
    {"PsOfEightCharacters", {"--ps", "RADIO 12"}, {}, "ps", "RADIO 12", "PS", "RADIO 12"},
    {"Rt", {"--rt", "Live from the studio"}, {}, "rt", "Live from the studio", "RT",
     "Live from the studio"},
};
std::string CommandName(const ::testing::TestParamInfo<CommandCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(Remote, Command, ::testing::ValuesIn(kCommands), CommandName);

TEST_F(RemoteRun, OffAndMonoUndoOnAndStereo) {
  Seed({{"Freq", "100.000MHz"}, {"PowerOn", "Yes"}, {"Power", "5"}, {"Stereo", "Yes"}});
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  ASSERT_EQ(Client({"--off"}).code, 0);
  ASSERT_EQ(Client({"--mono"}).code, 0);
  ASSERT_TRUE(trace.WaitForLines(before + 3, window, kStartBound));
  const Lines added(trace.Lines().begin() + static_cast<long>(before), trace.Lines().end());
  EXPECT_EQ(added, (Lines{"dir 2E", "i2c C0 06 D2 C0 00", "data 2D"})) << Numbered(added);
  EXPECT_EQ(Status("transmitter"), "off");
  EXPECT_EQ(Status("stereo"), "off");
  EXPECT_EQ(Stored()["PowerOn"], "No");
  EXPECT_EQ(Stored()["Stereo"], "No");
}

// A settings file that its owner made read-only: the card is tuned and the window shows it, the
// client says it is not stored (exit 4), and the store keeps what it held.
TEST_F(RemoteRun, AChangeTheStoreRefusesIsDoneOnTheCardAndSaidSo) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  std::filesystem::permissions(SettingsPath(), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  const ClientResult r = Client({"--freq", "99.8"});
  EXPECT_EQ(r.code, 4) << r.output << WindowLog();
  EXPECT_EQ(r.output, "done on the card, but not stored: Failed to set data for 'Freq'\n");
  ASSERT_TRUE(trace.WaitForLines(before + 1, window, kStartBound));
  const Lines added(trace.Lines().begin() + static_cast<long>(before), trace.Lines().end());
  EXPECT_EQ(added, Lines{"i2c C0 07 CC C0 05"}) << Numbered(added);
  EXPECT_EQ(Status("frequency"), "99.800MHz");
  EXPECT_EQ(Stored()["Freq"], "100.000MHz");
}

TEST_F(RemoteRun, UpdateRdsSendsTheWholeUpdateOfThisBuild) {
  Seed(kSeed);
  Program& window = StartWindow();
  ASSERT_EQ(Client({"--ps", "ON AIR"}).code, 0);
  ASSERT_EQ(Client({"--rt", "Hello"}).code, 0);
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  const ClientResult r = Client({"--update-rds"});
  ASSERT_EQ(r.code, 0) << r.output;
  const std::size_t frames = k2005 ? 83 : 92;
  ASSERT_TRUE(trace.WaitForLines(before + frames, window, kStartBound));
  const Lines& all = trace.Lines();
  ASSERT_EQ(all.size(), before + frames) << Numbered(all);
  // The last frame carries the radiotext: 2005 the last RT position, 2006+ the "RT" command.
  if (k2005) {
    EXPECT_EQ(all[before + 11], "i2c A0 00 10 4F");  // PS position 1: 'O'
    EXPECT_EQ(all[before + 19], "i2c A0 01 00 48");  // RT position 1: 'H'
  } else {
    EXPECT_EQ(all[before], "i2c AC 00 50 53 30 30 01 4F 4E 20 41 49 52 02");  // PS00 "ON AIR"
    EXPECT_EQ(all.back(), LiveRtFrames("Hello").front());
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals: a clear reason, a non-zero exit, nothing sent, nothing stored.

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* reasonPart;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public RemoteRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, ChangesNothing) {
  const RefusalCase& c = GetParam();
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const Lines traceBefore = trace.Lines();
  const std::string storeBefore = ReadWholeFile(SettingsPath());

  const ClientResult r = Client(c.args);
  EXPECT_EQ(r.code, c.code) << r.output;
  EXPECT_NE(r.output.find(c.reasonPart), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;

  // A change would have reached trace and store before --status is answered.
  EXPECT_EQ(Status("frequency"), "100.000MHz");
  EXPECT_EQ(trace.Lines(), traceBefore) << Numbered(trace.Lines());
  EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  EXPECT_EQ(window.Poll(), std::nullopt) << "the window ended";
}

const std::string k65(65, 'x');
const RefusalCase kRefusals[] = {
    {"FreqAboveRange", {"--freq", "108.05"}, 1, "no frequency"},
    {"FreqBelowRange", {"--freq", "85.95"}, 1, "no frequency"},
    {"FreqBetweenSteps", {"--freq", "99.83"}, 1, "no frequency"},
    {"FreqNotANumber", {"--freq", "1e2"}, 1, "no frequency"},
    {"PowerAbove15", {"--power", "16"}, 1, "no power level"},
    {"PowerNegative", {"--power", "-1"}, 1, "no power level"},
    {"PowerWithLetters", {"--power", "3x"}, 1, "no power level"},
    {"PsLongerThanItsField", {"--ps", "NINE CHRS"}, 1, "at most 8"},
    {"RtLongerThanItsField", {"--rt", k65}, 1, "at most 64"},
    {"RtWithAControlCharacter", {"--rt", "a\tb"}, 1, "control character"},
    {"TemplateWithoutPlaceholder", {"--now-playing-template", "Now playing"}, 1, "%s"},
    // Its own text fills the RT: the title would never be seen.
    {"TemplateWithNoRoomForTheTitle", {"--now-playing-template", std::string(64, 'T') + " %s"}, 1,
     "leaves no room for the title"},
    {"UnknownOption", {"--frequency", "99.8"}, 1, "unknown option --frequency"},
    {"MissingValue", {"--power"}, 1, "needs a value"},
    {"TwoCommands", {"--on", "--stereo"}, 1, "one command at a time"},
    {"TwoCommandsWithValues", {"--freq", "99.8", "--power", "3"}, 1, "one command at a time"},
    // U+07FF written in three bytes, one too many: no UTF-8.
    {"ArgumentInAnOverlongForm", {"--ps", "ON\xE0\x9F\xBF"}, 1, "not UTF-8"},
    {"LineTooLongForTheChannel", {"--rt", std::string(2000, 'y')}, 1, "longer than the channel"},
};
std::string RefusalName(const ::testing::TestParamInfo<RefusalCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(Remote, Refusal, ::testing::ValuesIn(kRefusals), RefusalName);

// What the program's own client never sends, straight onto the socket.
TEST_F(RemoteRun, HostileClientsAreAnsweredAndNeverBlockTheWindow) {
  Seed(kSeed);
  StartWindow();
  const std::string storeBefore = ReadWholeFile(SettingsPath());

  const int unknown = ConnectRaw();
  ASSERT_GE(unknown, 0);
  ASSERT_EQ(write(unknown, "reboot now\n", 11), 11);
  EXPECT_EQ(ReadAll(unknown), "error unknown command 'reboot'\n");

  const int flood = ConnectRaw();
  ASSERT_GE(flood, 0);
  const std::string noEnd(4000, 'z');
  [[maybe_unused]] const ssize_t sent = write(flood, noEnd.data(), noEnd.size());
  EXPECT_EQ(ReadAll(flood).rfind("error request longer than", 0), 0u);

  // A client that connects and says nothing: the window serves others meanwhile, then drops it.
  const int silent = ConnectRaw();
  ASSERT_GE(silent, 0);
  const ClientResult meanwhile = Client({"--power", "3"});
  EXPECT_EQ(meanwhile.code, 0) << meanwhile.output;
  EXPECT_EQ(ReadAll(silent), "error no complete request in time\n");
  EXPECT_EQ(Stored()["Power"], "3");
  EXPECT_NE(ReadWholeFile(SettingsPath()), storeBefore);
}

// A second client while the window carries out the first one's update: it waits its turn, and
// its synthesizer frame comes after the whole update, never inside it.
TEST_F(RemoteRun, SecondClientWaitsForTheFirstOnesUpdate) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  Program first(SKYFON_PROGRAM_FILE, Env(), dir_.File("first.log"), {"--update-rds"});
  ASSERT_TRUE(trace.WaitForLines(before + 1, window, kStartBound));
  const ClientResult second = Client({"--freq", "99.8"});
  EXPECT_EQ(second.code, 0) << second.output;
  const auto firstEnd = first.WaitForExit(kClientBound);
  ASSERT_TRUE(firstEnd && firstEnd->exited && firstEnd->code == 0)
      << ReadWholeFile(dir_.File("first.log"));
  const std::size_t frames = k2005 ? 83 : 92;
  ASSERT_TRUE(trace.WaitForLines(before + frames + 1, window, kStartBound));
  const Lines& all = trace.Lines();
  EXPECT_EQ(all.back(), "i2c C0 07 CC C0 05") << Numbered(all);
  for (std::size_t i = before; i < before + frames; ++i) {
    EXPECT_EQ(all[i].rfind(k2005 ? "i2c A0 " : "i2c AC ", 0), 0u) << "line " << i + 1 << Numbered(all);
  }
}

// ---------------------------------------------------------------------------------------------
// The channel itself.

TEST_F(RemoteRun, WithoutARunningCopyTheClientSaysSo) {
  const ClientResult r = Client({"--status"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.output.find("no copy of this program is running"), std::string::npos) << r.output;
  EXPECT_EQ(Client({"--version"}).code, 0);
  const ClientResult help = Client({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("--now-playing <file>"), std::string::npos) << help.output;
}

TEST_F(RemoteRun, SocketFolderIsPrivateAndAForeignOneIsRefused) {
  Seed(kSeed);
  {
    StartWindow();
    struct stat st {};
    ASSERT_EQ(lstat(SocketFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    window_->Send(SIGTERM);
    ASSERT_TRUE(window_->WaitForExit(kClientBound));
  }
  // A folder that others may enter is not used: no channel, and the window says why.
  std::filesystem::permissions(SocketFolder(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_all |
                                                   std::filesystem::perms::others_all,
                               std::filesystem::perm_options::replace);
  window_ = std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env(), dir_.File("window2.log"));
  TraceFile trace(TracePath());
  // The whole line, up to its end: the line and its reason together.
  ASSERT_TRUE(WaitFor([this] {
    return ReadWholeFile(dir_.File("window2.log")).find("must be 0700\n") != std::string::npos;
  }, *window_, kStartBound, milliseconds(20))) << ReadWholeFile(dir_.File("window2.log"));
  const std::string log = ReadWholeFile(dir_.File("window2.log"));
  EXPECT_NE(log.find("remote control not available: "), std::string::npos) << log;
  const ClientResult r = Client({"--status"});
  EXPECT_EQ(r.code, 2) << r.output;
}

TEST_F(RemoteRun, StartWithoutCommandBringsTheRunningWindowForwardInsteadOfASecond) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const Lines before = trace.Lines();
  Program second(SKYFON_PROGRAM_FILE, Env(), dir_.File("second.log"));
  const auto end = second.WaitForExit(kClientBound);
  ASSERT_TRUE(end && end->exited) << ReadWholeFile(dir_.File("second.log"));
  EXPECT_EQ(end->code, 0);
  // A second window would have opened the card again ("data 04" ...) and run its activation.
  EXPECT_EQ(trace.Lines(), before) << Numbered(trace.Lines());
  EXPECT_EQ(window.Poll(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Live radiotext from a now-playing file.

// The live radiotext frames of `text` arrive next in the trace, after line `mark`, which then
// moves past what came.
::testing::AssertionResult AwaitLiveRt(TraceFile& trace, Program& window, std::size_t& mark,
                                       const std::string& text) {
  const Lines want = LiveRtFrames(text);
  const bool came = trace.WaitForLines(mark + want.size(), window, kStartBound);
  const Lines added(trace.Lines().begin() + static_cast<long>(mark), trace.Lines().end());
  mark = trace.Lines().size();
  return ::testing::AssertionResult(came && added == want)
         << "for '" << text << "' the trace got:\n" << Numbered(added);
}

// Waits for the next time somebody reads a file to its end and closes it without writing: the
// window's reading of the now-playing file (this test only ever writes it).
class ReadWatch {
 public:
  explicit ReadWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
  }
  ~ReadWatch() { close(fd_); }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;
  bool Wait(milliseconds bound) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
    alignas(inotify_event) char buf[4096];
    return read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

// A relative path names the file in the folder where the command was given, not the one in the
// running window's folder; the warning for a file not there yet names it the same way.
TEST_F(RemoteRun, RelativeNowPlayingPathIsTheFileInTheClientsFolder) {
  Seed(kSeed);
  const std::string windowFolder = dir_.File("window-folder");
  const std::string clientFolder = dir_.File("client-folder");
  std::filesystem::create_directory(windowFolder);
  std::filesystem::create_directory(clientFolder);
  // The same name in the window's folder holds another title: following that one would show.
  WriteFile(windowFolder + "/song.txt", "Window Folder\n");
  WriteFile(clientFolder + "/song.txt", "Client Folder\n");
  // As the client's working folder names it: without links.
  const std::string song = std::filesystem::canonical(clientFolder).string() + "/song.txt";
  Program& window = StartWindow(windowFolder);
  TraceFile trace(TracePath());
  std::size_t mark = trace.Lines().size();

  const ClientResult r = Client({"--now-playing", "song.txt"}, clientFolder);
  ASSERT_EQ(r.code, 0) << r.output << WindowLog();
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
  ASSERT_TRUE(AwaitLiveRt(trace, window, mark, "Client Folder"));
  EXPECT_EQ(Stored()["NowPlayingFile"], song);
  EXPECT_EQ(Status("now_playing"), song);
  WriteFile(song, "Next Song\n");
  ASSERT_TRUE(AwaitLiveRt(trace, window, mark, "Next Song"));

  const ClientResult later = Client({"--now-playing", "later.txt"}, clientFolder);
  EXPECT_EQ(later.code, 0) << later.output;
  const std::string laterPath = std::filesystem::path(song).parent_path().string() + "/later.txt";
  EXPECT_NE(later.output.find("warning: " + laterPath + " does not exist yet"), std::string::npos)
      << later.output;
  EXPECT_EQ(Stored()["NowPlayingFile"], laterPath);
}

TEST_F(RemoteRun, NowPlayingFileDrivesTheRadiotext) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::string file = dir_.File("nowplaying.txt");
  WriteFile(file, "Artist - First\nnext line is ignored\n");
  std::size_t mark = trace.Lines().size();
  ASSERT_EQ(Client({"--now-playing", file}).code, 0);
  auto awaitFrames = [&](const std::string& text) { return AwaitLiveRt(trace, window, mark, text); };
  ASSERT_TRUE(awaitFrames("Artist - First"));
  EXPECT_EQ(Status("rt"), "Artist - First");
  // A title is not the station's RT: the store keeps none (the seed has none).
  EXPECT_EQ(Stored().count("RT"), 0u);
  EXPECT_EQ(Stored()["NowPlayingFile"], file);

  // Written in pieces within a short time: one update with the final text. Each step below
  // expects exactly its own frames after the ones before, so whatever an earlier step sent too
  // much shows there. A round in which this test itself was too slow to write the pieces within
  // the window's quiet time (a loaded machine) shows nothing about gathering them: the final text
  // still comes last, and the pieces are written again with the next title.
  std::string second;
  for (int round = 1;; ++round) {
    ASSERT_LE(round, 5) << "the pieces never went out within " << kGatherTime.count() << " ms";
    second = "Artist " + std::to_string(round) + " - Song";
    const auto begun = Clock::now();
    {
      std::ofstream out(file, std::ios::trunc);
      for (const std::string& piece : {second.substr(0, 3), second.substr(3, 6), second.substr(9) + "\n"}) {
        out << piece << std::flush;
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
    if (Clock::now() - begun < kGatherTime) {
      ASSERT_TRUE(awaitFrames(second));
      break;
    }
    const Lines want = LiveRtFrames(second);
    ASSERT_TRUE(trace.WaitUntil([&](const Lines& l) {
      return l.size() >= mark + want.size() && Lines(l.end() - static_cast<long>(want.size()), l.end()) == want;
    }, window, kStartBound)) << Numbered(trace.Lines());
    mark = trace.Lines().size();
  }

  // The same title written again: read, and nothing sent.
  {
    ReadWatch read(file);
    WriteFile(file, second + "\n");
    ASSERT_TRUE(read.Wait(kStartBound)) << "the window never read the file" << WindowLog();
  }

  // Removed: the radiotext stays (the window tests see the readings while it is missing).
  // Restored (as a new file renamed over the name): followed again.
  std::filesystem::remove(file);
  EXPECT_EQ(Status("rt"), second);
  WriteFile(file + ".new", "Third\r\n");
  std::filesystem::rename(file + ".new", file);
  ASSERT_TRUE(awaitFrames("Third"));

  // A new template applies to the current title at once.
  ASSERT_EQ(Client({"--now-playing-template", "Now playing: %s (%d)"}).code, 0);
  ASSERT_TRUE(awaitFrames("Now playing: Third (%d)"));
  EXPECT_EQ(Stored()["NowPlayingTemplate"], "Now playing: %s (%d)");

  // The next title with it, then a title too long for the field: cut to the field's 64
  // characters.
  WriteFile(file, "Fourth\n");
  ASSERT_TRUE(awaitFrames("Now playing: Fourth (%d)"));
  const std::string longTitle(80, 'L');
  WriteFile(file, longTitle + "\n");
  ASSERT_TRUE(awaitFrames(("Now playing: " + longTitle).substr(0, 64)));
  EXPECT_EQ(Status("rt"), ("Now playing: " + longTitle).substr(0, 64));
  EXPECT_EQ(Stored().count("RT"), 0u);
}


// A title that does not fit is cut before a character it would split (the field and the card
// get the same text; the store keeps the station's RT); a file emptied or filled with NULs between two songs leaves the RT alone.
TEST_F(RemoteRun, NowPlayingFileNeverSplitsACharacterAndABlankTitleKeepsTheRadiotext) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::string file = dir_.File("nowplaying.txt");
  WriteFile(file, "First\n");
  std::size_t mark = trace.Lines().size();
  ASSERT_EQ(Client({"--now-playing", file}).code, 0);
  auto awaitFrames = [&](const std::string& text) { return AwaitLiveRt(trace, window, mark, text); };
  ASSERT_TRUE(awaitFrames("First"));

  // U+1F600 would take units 64 and 65: the card lacks it, so it is left out whole before the
  // title is cut, and takes no room.
  const std::string x63(63, 'x');
  WriteFile(file, x63 + "\xF0\x9F\x98\x80y and more\n");
  ASSERT_TRUE(awaitFrames(x63 + "y"));
  EXPECT_EQ(Status("rt"), x63 + "y");
  EXPECT_EQ(Stored().count("RT"), 0u);

  struct Blank {
    const char* name;
    std::string content;
  };
  const Blank blanks[] = {{"empty", ""}, {"NULs", std::string(100, '\0')}, {"controls", "\x01 \x7F\t\r\n"}};
  for (const Blank& b : blanks) {
    SCOPED_TRACE(b.name);
    ReadWatch read(file);
    WriteFile(file, b.content);
    ASSERT_TRUE(read.Wait(kStartBound)) << "the window never read the file" << WindowLog();
    // --status is answered after the reading is done with.
    EXPECT_EQ(Status("rt"), x63 + "y");
  }
  // The next title is the next thing the encoder gets: nothing was sent for the blank ones.
  WriteFile(file, "Next\n");
  ASSERT_TRUE(awaitFrames("Next"));
}

// A path where no file is yet: taken with a warning, followed once the file is there.
TEST_F(RemoteRun, NowPlayingFileThatIsNotThereYetIsTakenWithAWarning) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::string file = dir_.File("later.txt");
  const std::size_t mark = trace.Lines().size();
  const ClientResult r = Client({"--now-playing", file});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("warning: " + file + " does not exist yet"), std::string::npos) << r.output;
  EXPECT_EQ(Stored()["NowPlayingFile"], file);
  EXPECT_EQ(Status("now_playing"), file);
  WriteFile(file + ".new", "Arrived\n");
  std::filesystem::rename(file + ".new", file);
  const Lines want = LiveRtFrames("Arrived");
  ASSERT_TRUE(trace.WaitForLines(mark + want.size(), window, kStartBound));
  const Lines added(trace.Lines().begin() + static_cast<long>(mark), trace.Lines().end());
  EXPECT_EQ(added, want) << Numbered(added);
}

// Paths that name something other than a regular file. Opening a FIFO for reading waits for a
// writer; /dev/zero never ends and holds nothing but NULs; a folder has no first line.
struct UnsuitableCase {
  const char* name;
  const char* what;  // as the window names it
};
void PrintTo(const UnsuitableCase& c, std::ostream* os) { *os << c.name; }

class UnsuitableNowPlaying : public RemoteRun, public ::testing::WithParamInterface<UnsuitableCase> {
 protected:
  // Makes the thing under test and returns its path.
  std::string Make() {
    const std::string path = dir_.File(std::string("np-") + GetParam().name);
    const std::string kind = GetParam().name;
    int made = 0;
    if (kind == "Fifo") made = mkfifo(path.c_str(), 0600);
    if (kind == "LinkToDevZero") made = symlink("/dev/zero", path.c_str());
    if (kind == "Folder") std::filesystem::create_directory(path);
    EXPECT_EQ(made, 0) << path;
    return path;
  }
};

TEST_P(UnsuitableNowPlaying, IsRefusedAndNothingChanges) {
  Seed(kSeed);
  Program& window = StartWindow();
  const std::string path = Make();
  TraceFile trace(TracePath());
  const Lines traceBefore = trace.Lines();
  const std::string storeBefore = ReadWholeFile(SettingsPath());

  const ClientResult r = Client({"--now-playing", path});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find(path + " is " + GetParam().what + ", not a regular file"), std::string::npos)
      << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
  EXPECT_EQ(Status("now_playing"), "");
  EXPECT_EQ(trace.Lines(), traceBefore) << Numbered(trace.Lines());
  EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  EXPECT_EQ(window.Poll(), std::nullopt) << "the window ended";
}

// Stored by an earlier version or by hand: the window starts, says so, keeps its RT, answers
// and ends on SIGTERM. A window stuck on the path fails each wait at its bound instead.
TEST_P(UnsuitableNowPlaying, StoredOneNeverHoldsTheWindowUp) {
  const std::string path = Make();
  Settings seed = kSeed;
  seed["RT"] = "Stored RT";
  seed["NowPlayingFile"] = path;
  Seed(seed);
  window_ = std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env(), dir_.File("window.log"));
  const std::string said = "now-playing file not read: " + path + " is " + GetParam().what;
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(dir_.File("window.log")).find(said) != std::string::npos; },
                      *window_, kStartBound, milliseconds(20)))
      << WindowLog();
  const ClientResult status = Client({"--status"});
  ASSERT_EQ(status.code, 0) << status.output << WindowLog();
  EXPECT_NE(status.output.find("rt=Stored RT\n"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("now_playing=" + path + "\n"), std::string::npos) << status.output;
  EXPECT_EQ(Stored()["RT"], "Stored RT");
  ASSERT_TRUE(window_->Send(SIGTERM));
  const auto end = window_->WaitForExit(kClientBound);
  ASSERT_TRUE(end) << "SIGTERM did not end the window" << WindowLog();
  EXPECT_TRUE(end->exited && end->code == 0) << end->Describe();
  const std::string log = ReadWholeFile(dir_.File("window.log"));
  EXPECT_EQ(log.find(said), log.rfind(said)) << "said more than once" << WindowLog();
}

// A template stored before it was checked, or by hand, that leaves no room for a title: the
// window follows it as it stands and says once why no title shows.
TEST_F(RemoteRun, StoredTemplateWithNoRoomForTheTitleIsSaidAtTheStart) {
  const std::string file = dir_.File("np.txt");
  WriteFile(file, "Song\n");
  Settings seed = kSeed;
  seed["NowPlayingFile"] = file;
  seed["NowPlayingTemplate"] = std::string(64, 'T') + "%s";
  Seed(seed);
  StartWindow();
  const std::string said = "now-playing template: the template takes 64 characters besides %s";
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(dir_.File("window.log")).find(said) != std::string::npos; },
                      *window_, kStartBound, milliseconds(20)))
      << WindowLog();
  EXPECT_EQ(Stored()["NowPlayingTemplate"], std::string(64, 'T') + "%s");
}

const UnsuitableCase kUnsuitable[] = {
    {"Fifo", "a FIFO"}, {"LinkToDevZero", "a device"}, {"Folder", "a folder"}};
std::string UnsuitableName(const ::testing::TestParamInfo<UnsuitableCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(Remote, UnsuitableNowPlaying, ::testing::ValuesIn(kUnsuitable), UnsuitableName);

TEST_F(RemoteRun, StoredNowPlayingFileIsFollowedAfterARestart) {
  const std::string file = dir_.File("np.txt");
  WriteFile(file, "AIRWAVES, NON-STOP LATEST HITS!\n");  // the stored RT: nothing to send
  Settings seed = kSeed;
  seed["RT"] = "AIRWAVES, NON-STOP LATEST HITS!";
  seed["NowPlayingFile"] = file;
  Seed(seed);
  ReadWatch read(file);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::size_t mark = trace.Lines().size();
  // Read once at the start: a title equal to the stored RT sends nothing, so the next title's
  // frames are the next lines of the trace.
  ASSERT_TRUE(read.Wait(kStartBound)) << "the window never read the file" << WindowLog();
  EXPECT_EQ(Status("now_playing"), file);
  WriteFile(file, "After restart\n");
  const Lines want = LiveRtFrames("After restart");
  ASSERT_TRUE(trace.WaitForLines(mark + want.size(), window, kStartBound));
  const Lines added(trace.Lines().begin() + static_cast<long>(mark), trace.Lines().end());
  EXPECT_EQ(added, want) << Numbered(added);
}

// A title with letters the card's character set lacks goes out with the nearest letters it
// carries, never with '?'; one with nothing it carries leaves the RT as it is. A --rt or a
// template with such letters is refused instead, naming them.
TEST_F(RemoteRun, CharactersTheCardLacksNeverGoOutAsQuestionMarks) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  std::size_t mark = trace.Lines().size();
  const std::string file = dir_.File("np.txt");
  WriteFile(file, "\xC5\x81\xC3\xB3""d\xC5\xBA\n");  // "Łódź": ó is in Windows-1252, Ł and ź are not
  ASSERT_EQ(Client({"--now-playing", file}).code, 0);
  ASSERT_TRUE(AwaitLiveRt(trace, window, mark, "L\xF3""dz"));
  EXPECT_EQ(Status("rt"), "L\xC3\xB3""dz");
  EXPECT_EQ(ReadWholeFile(dir_.File("window.log")).find("sent as '?'"), std::string::npos)
      << WindowLog();
  // Nothing the card carries ("戦場 ♪"): the RT stays, nothing is sent.
  {
    ReadWatch read(file);
    mark = trace.Lines().size();
    WriteFile(file, "\xE6\x88\xA6\xE5\xA0\xB4 \xE2\x99\xAA\n");
    ASSERT_TRUE(read.Wait(kStartBound)) << "the window never read the file" << WindowLog();
    EXPECT_EQ(Status("rt"), "L\xC3\xB3""dz");
    EXPECT_EQ(trace.Lines().size(), mark);
  }
  const ClientResult r = Client({"--rt", "\xC5\x81\xC3\xB3""d\xC5\xBA"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.output, "refused: RT holds \xC5\x81\xC5\xBA, which the card's character set cannot carry\n");
  const ClientResult t = Client({"--now-playing-template", "\xE2\x99\xAA %s"});
  EXPECT_EQ(t.code, 1);
  EXPECT_EQ(t.output,
            "refused: the template holds \xE2\x99\xAA, which the card's character set cannot carry\n");
  EXPECT_EQ(Stored().count("NowPlayingTemplate"), 0u);
}

}  // namespace
}  // namespace skyfon::e2e
