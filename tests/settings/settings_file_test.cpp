// The store outside Windows: the INI file and the desktop entry at their XDG places, damaged and
// hand-written files, paths that are no file, write failures, copies writing at once or killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/settings/store_sandbox.hpp"
#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/settings_store.hpp"

namespace skyfon::settings {
namespace {

using namespace std::string_literals;

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ErrorOf(void (*action)()) {
  try {
    action();
  } catch (const SettingsError& e) {
    return e.what();
  }
  return "(no error)";
}

class SettingsFile : public ::testing::Test {
 protected:
  fs::path Root() const { return sandbox_.root(); }
  fs::path IniFile() const { return Root() / "Velmora" / "Skyfon ULTRA.ini"; }
  fs::path EntryFile() const { return Root() / "autostart" / "Skyfon ULTRA 3.0.desktop"; }

  testing::StoreSandbox sandbox_;
};

TEST_F(SettingsFile, ValuesLiveInTheIniFileUnderGroupV20) {
  WriteSetting(key::Power, kSection, "7");
  WriteSetting(key::RT, kSection, "A, B");
  const std::string text = Slurp(IniFile());
  EXPECT_NE(text.find("[v2.0]"), std::string::npos) << text;
  EXPECT_NE(text.find("Power=7"), std::string::npos) << text;
  // A file written by hand in the same format is read.
  Put(IniFile(), "[v2.0]\nPower=12\nPS=HAND\n");
  EXPECT_EQ(ReadSetting(key::Power, ""), "12");
  EXPECT_EQ(ReadSetting(key::PS, ""), "HAND");
}

TEST_F(SettingsFile, WritesKeepTheFilesPermissionsAndLinksAndLeaveNothingBehind) {
  WriteSetting(key::Power, kSection, "7");
  fs::permissions(IniFile(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteSetting(key::PS, kSection, "AIR");
  EXPECT_EQ(fs::status(IniFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Listing(IniFile().parent_path()),
            (std::vector<std::string>{"Skyfon ULTRA.ini", "Skyfon ULTRA.ini.lock"}));

  // A settings file that is a link to one kept elsewhere stays a link; the target changes.
  const fs::path kept = Root() / "dotfiles" / "skyfon.ini";
  fs::create_directories(kept.parent_path());
  fs::rename(IniFile(), kept);
  fs::create_symlink(kept, IniFile());
  WriteSetting(key::RT, kSection, "LINKED");
  EXPECT_TRUE(fs::is_symlink(IniFile()));
  EXPECT_NE(Slurp(kept).find("RT=LINKED"), std::string::npos);
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
  EXPECT_EQ(ReadSetting(key::RT, ""), "LINKED");
}

TEST_F(SettingsFile, OddNamesAndBytesAreHandledNotLost) {
  // Names that mean something in the INI format are kept apart and read back.
  for (const char* name : {"a/b", "a\\b", "x=y", "[g]", ";c", "  sp  ", "\xc3\x9cn"}) {
    SCOPED_TRACE(name);
    WriteSetting(name, kSection, std::string("v-") + name);
    EXPECT_EQ(ReadSetting(name, ""), std::string("v-") + name);
  }
  // The format has no unnamed value: refused, not silently dropped.
  EXPECT_EQ(ErrorOf([] { WriteSetting("", kSection, "x"); }), "Failed to set data for ''");
  EXPECT_EQ(ReadSetting("", ""), "empty");
  // Bytes that are not UTF-8 become U+FFFD; the rest of the text stays.
  WriteSetting(key::PS, kSection, "\xff AIR");
  EXPECT_EQ(ReadSetting(key::PS, ""), "\xef\xbf\xbd AIR");
}

TEST_F(SettingsFile, TextsAreWrittenAsPlainLinesWhenTheyReadBackSo) {
  WriteSetting(key::RT, kSection, "Hello, world; a=b");
  WriteSetting(key::PS, kSection, "@home");
  WriteSetting(key::Freq, kSection, " padded\n");
  const std::string text = Slurp(IniFile());
  EXPECT_NE(text.find("\nRT=Hello, world; a=b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPS=@@home\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFreq=\" padded\\n\"\n"), std::string::npos) << text;
  EXPECT_EQ(ReadSetting(key::RT, ""), "Hello, world; a=b");
  EXPECT_EQ(ReadSetting(key::PS, ""), "@home");
  EXPECT_EQ(ReadSetting(key::Freq, ""), " padded\n");
}

TEST_F(SettingsFile, PlaceFollowsXdgConfigHomeAtEveryCall) {
  WriteSetting(key::Power, kSection, "1");
  const fs::path other = Root() / "other";
  fs::create_directories(other);
  setenv("XDG_CONFIG_HOME", other.c_str(), 1);
  EXPECT_EQ(ReadSetting(key::Power, ""), "empty");
  WriteSetting(key::Power, kSection, "2");
  EXPECT_TRUE(fs::exists(other / "Velmora" / "Skyfon ULTRA.ini"));
  setenv("XDG_CONFIG_HOME", Root().c_str(), 1);
  EXPECT_EQ(ReadSetting(key::Power, ""), "1");
}

TEST_F(SettingsFile, UnsetEmptyOrRelativeXdgConfigHomeMeansHomeConfig) {
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    if (xdg)
      setenv("XDG_CONFIG_HOME", xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(Root() / ".config");
    WriteSetting(key::Power, kSection, "3");
    EXPECT_TRUE(fs::exists(Root() / ".config" / "Velmora" / "Skyfon ULTRA.ini"));
    SetAutostart(true);
    EXPECT_TRUE(fs::exists(Root() / ".config" / "autostart" / "Skyfon ULTRA 3.0.desktop"));
  }
}

TEST_F(SettingsFile, FolderThatCannotBeCreatedFailsToCreateKey) {
  // A regular file where a folder must go stops root as well as anyone else.
  Put(Root() / "Velmora", "not a folder");
  EXPECT_EQ(ErrorOf([] { WriteSetting(key::Power, kSection, "7"); }),
            "Failed to create key " + (Root() / "Velmora").string());
  EXPECT_EQ(ReadSetting(key::Power, ""), "empty");
  EXPECT_EQ(Slurp(Root() / "Velmora"), "not a folder");

  Put(Root() / "blocked", "x");
  setenv("XDG_CONFIG_HOME", (Root() / "blocked").c_str(), 1);
  EXPECT_EQ(ErrorOf([] { WriteSetting(key::Power, kSection, "7"); }),
            "Failed to create key " + (Root() / "blocked" / "Velmora").string());
}

TEST_F(SettingsFile, FileThatCannotBeWrittenFailsToSetDataAndKeepsTheOldValues) {
  WriteSetting(key::Power, kSection, "7");
  WriteSetting(key::PS, kSection, "OLD");
  const std::string before = Slurp(IniFile());

  // A file size limit stops every writer, root included: the new file cannot be written out.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  tiny.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const std::string error = ErrorOf([] { WriteSetting(key::PS, kSection, "NEW TEXT"); });
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(error, "Failed to set data for 'PS'");
  EXPECT_EQ(Slurp(IniFile()), before);
  EXPECT_EQ(Listing(IniFile().parent_path()),
            (std::vector<std::string>{"Skyfon ULTRA.ini", "Skyfon ULTRA.ini.lock"}));
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
  EXPECT_EQ(ReadSetting(key::PS, ""), "OLD");
  WriteSetting(key::PS, kSection, "NEW TEXT");  // and it works again once writing can
  EXPECT_EQ(ReadSetting(key::PS, ""), "NEW TEXT");
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
}

TEST_F(SettingsFile, ValueThatIsNotAPlainTextIsAnInvalidDataType) {
  for (const char* line : {"PIC=@ByteArray(abc)", "PIC=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)",
                           "PIC=@Rect(1 2 3 4)", "PIC=\"@DateTime(x)\""}) {
    SCOPED_TRACE(line);
    Put(IniFile(), std::string("[v2.0]\nPower=7\n") + line + "\nPS=AIR\n");
    EXPECT_EQ(ErrorOf([] { ReadSetting(key::PIC, "1"); }), "Invalid data type for 'PIC'");
    EXPECT_EQ(ReadSetting(key::Power, ""), "7");
    EXPECT_EQ(ReadSetting(key::PS, ""), "AIR");
    WriteSetting(key::PIC, kSection, "3");  // a write replaces it with a text
    EXPECT_EQ(ReadSetting(key::PIC, ""), "3");
    EXPECT_EQ(Slurp(IniFile()), "[v2.0]\nPower=7\nPIC=3\nPS=AIR\n");
  }
}

// Damaged and hand-written files: what is readable is read, and a write of another value keeps
// every line of the file (so every value reads the same), adding only its own.
struct Damage {
  const char* what;
  std::string text;
  // Values that read as a text; nullopt: "Invalid data type". Every other name reads "empty".
  std::map<std::string, std::optional<std::string>> values;
};

class DamagedFile : public SettingsFile, public ::testing::WithParamInterface<Damage> {};

const char* const kEveryName[] = {
    key::Freq, key::PowerOn, key::Power, key::PS,  key::RT,  key::Color, key::EndColor,
    key::Stereo, key::Rds,   key::ShutDownAtExit, key::PTY, key::PIC, key::PIA, key::PIP,
    key::TP,   key::MS,      key::MoveToTray, "NeverWritten"};

std::map<std::string, std::string> EveryValue() {
  std::map<std::string, std::string> all;
  for (const char* name : kEveryName) {
    try {
      all[name] = ReadSetting(name, "");
    } catch (const SettingsError& e) {
      all[name] = std::string("error: ") + e.what();
    }
  }
  return all;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Whether `after` holds every line of `before`, in order, plus at most `added` others.
::testing::AssertionResult KeepsEveryLine(const std::string& before, const std::string& after,
                                          std::size_t added) {
  const auto old = Lines(before), now = Lines(after);
  std::size_t k = 0;
  for (const auto& line : now)
    if (k < old.size() && line == old[k]) ++k;
  if (k == old.size() && now.size() <= old.size() + added) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "lines kept: " << k << " of " << old.size()
                                       << "; lines now: " << now.size();
}

TEST_P(DamagedFile, ReadableValuesAreReadAndAWriteKeepsEveryLine) {
  const Damage& d = GetParam();
  Put(IniFile(), d.text);
  std::map<std::string, std::string> expected;
  for (const char* name : kEveryName) expected[name] = "empty";
  for (const auto& [name, value] : d.values)
    expected[name] = value ? *value : "error: Invalid data type for '" + name + "'";
  EXPECT_EQ(EveryValue(), expected);

  // An unrelated write (as the activation makes one) changes nothing else, byte for byte.
  WriteSetting(key::MoveToTray, kSection, "Yes");
  EXPECT_TRUE(KeepsEveryLine(d.text, Slurp(IniFile()), 3));
  expected[key::MoveToTray] = "Yes";
  EXPECT_EQ(EveryValue(), expected);

  // Writing each value that is there replaces just that one.
  for (const auto& [name, value] : d.values) {
    WriteSetting(name, kSection, "new " + name);
    expected[name] = "new " + name;
  }
  EXPECT_EQ(EveryValue(), expected);
}

std::vector<Damage> Damages() {
  const std::string big(600 * 1024, 'x');
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
  return {
      {"quote left open",
       "[v2.0]\nPS=\"STATION\nPower=7\nFreq=101.500MHz\nPowerOn=Yes\n",
       {{"PS", "\"STATION"}, {"Power", "7"}, {"Freq", "101.500MHz"}, {"PowerOn", "Yes"}}},
      {"quote left open at the very end", "[v2.0]\nPower=7\nRT=\"no end",
       {{"Power", "7"}, {"RT", "\"no end"}}},
      {"quote left open, CRLF", "[v2.0]\r\nRT=\"abc\r\nPower=7\r\n",
       {{"RT", "\"abc"}, {"Power", "7"}}},
      {"group in the key at the top", "v2.0\\Power=5\n[v2.0]\nPS=AIR\n",
       {{"Power", "5"}, {"PS", "AIR"}}},
      {"group in the key under General", "[General]\nv2.0\\Power=5\n[v2.0]\nPS=AIR\n",
       {{"Power", "5"}, {"PS", "AIR"}}},
      {"a comma typed by hand", "[v2.0]\nRT=Hello, world\nShutDownAtExit=Yes\n",
       {{"RT", "Hello, world"}, {"ShutDownAtExit", "Yes"}}},
      {"variant lines", "[v2.0]\nPower=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\a)\nPS=AIR\n"
                        "RT=@Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)\n",
       {{"Power", std::nullopt}, {"PS", "AIR"}, {"RT", std::nullopt}}},
      {"duplicate keys and sections", "[v2.0]\nPower=1\nPS=A\n[x]\nPower=2\n[v2.0]\nPower=7\n",
       {{"Power", "7"}, {"PS", "A"}}},
      {"odd sections", "[V2.0]\nPower=1\n[v2.0/]\nPower=7\n[v2.0\nPS=AIR\n[]\nRT=top\n",
       {{"Power", "7"}, {"PS", "AIR"}}},
      {"zero bytes", "\0\0\n[v2.0]\nRT=ab\0cd\nPower=7\0\nPS=AIR\\0x\n"s,
       {{"RT", "ab"}, {"Power", "7"}, {"PS", "AIR"}}},
      {"invalid UTF-8", "[v2.0]\n\x80\x81=\x82\nPS=\xFF" "AIR\nPower=7\n",
       {{"PS", "\xEF\xBF\xBD" "AIR"}, {"Power", "7"}}},
      {"huge line without a key", "[v2.0]\nPower=7\n" + big + "\nPS=AIR\n",
       {{"Power", "7"}, {"PS", "AIR"}}},
      {"huge value", "[v2.0]\nRT=" + big + "\nPower=7\n", {{"RT", big}, {"Power", "7"}}},
      {"binary block before the group", garbage + "\n[v2.0]\nPower=7\nPS=AIR\n",
       {{"Power", "7"}, {"PS", "AIR"}}},
      {"comments and lines without a value", "; head\n[v2.0]\n#Power=1\nPower\nPower=7\n",
       {{"Power", "7"}}},
  };
}

std::string DamageName(const ::testing::TestParamInfo<Damage>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFile, ::testing::ValuesIn(Damages()), DamageName);

// Something in the process that runs `body`, in a child process of its own: a hang is cut off
// after `limit` and memory is measured.
struct ChildRun {
  bool finished = false;
  std::string output;   // what body returned
  long peakRssKiB = 0;  // the child's peak resident memory
};

ChildRun RunInChild(const std::function<std::string()>& body, std::chrono::seconds limit) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("threw: ") + e.what();
    }
    [[maybe_unused]] const auto written = write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  ChildRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      close(out[0]);
      run.peakRssKiB = usage.ru_maxrss;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakRssKiB = usage.ru_maxrss;
  return run;
}

// What the store makes of the path as a reader and as a writer, and of the autostart entry.
std::string ReadWriteRead() {
  return ReadSetting(key::Power, "") + " | " + ErrorOf([] { WriteSetting(key::Power, kSection, "9"); }) +
         " | " + ReadSetting(key::Power, "");
}

// Settings paths that are no settings file: a clear error, no hang, no memory growth, and the
// thing at the path left as it was.
TEST_F(SettingsFile, PathsThatAreNoSettingsFileFailClearlyWithoutHangingOrGrowing) {
  const std::string failed = "Failed to set data for 'Power'";
  const std::string lock = IniFile().string() + ".lock";
  const std::string oversized = "[v2.0]\nPower=5\n" + std::string((1 << 20) + 1, ';');
  const struct {
    const char* what;
    std::function<void()> make;
    std::string expected;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(IniFile().c_str(), 0600), 0); },
       "empty | " + failed + " | empty"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", IniFile()); },
       "empty | " + failed + " | empty"},
      {"directory", [&] { fs::create_directories(IniFile() / "inner"); },
       "empty | " + failed + " | empty"},
      {"read-only file",
       [&] {
         Put(IniFile(), "[v2.0]\nPower=5\n");
         fs::permissions(IniFile(), fs::perms::owner_read | fs::perms::group_read);
       },
       "5 | " + failed + " | 5"},
      {"file beyond the size bound", [&] { Put(IniFile(), oversized); },
       "empty | " + failed + " | empty"},
      {"lock that is a FIFO",
       [&] {
         Put(IniFile(), "[v2.0]\nPower=5\n");
         ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
       },
       "5 | " + failed + " | 5"},
      {"lock that is a directory",
       [&] {
         Put(IniFile(), "[v2.0]\nPower=5\n");
         fs::create_directories(lock);
       },
       "5 | " + failed + " | 5"},
  };
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Root() / "Velmora");
    fs::create_directories(Root() / "Velmora");
    c.make();
    const auto before = fs::symlink_status(IniFile());
    const std::string bytes = fs::is_regular_file(before) ? Slurp(IniFile()) : "";
    const ChildRun run = RunInChild(ReadWriteRead, std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << "hung or died";
    EXPECT_EQ(run.output, c.expected);
    EXPECT_LT(run.peakRssKiB, self.ru_maxrss + 64 * 1024) << "memory grew";
    EXPECT_EQ(fs::symlink_status(IniFile()).type(), before.type());
    if (fs::is_regular_file(before)) {
      EXPECT_TRUE(Slurp(IniFile()) == bytes) << "the file was changed";
    }
  }

  // The autostart entry as a FIFO or device: read as none, written with an error, no hang.
  const struct {
    const char* what;
    std::function<void()> make;
  } entries[] = {{"FIFO", [&] { ASSERT_EQ(mkfifo(EntryFile().c_str(), 0600), 0); }},
                 {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", EntryFile()); }}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.what);
    fs::remove_all(Root() / "autostart");
    fs::create_directories(Root() / "autostart");
    e.make();
    const ChildRun run = RunInChild(
        [] { return ReadAutostart() + " | " + ErrorOf([] { SetAutostart(true); }); },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << "hung or died";
    EXPECT_EQ(run.output, "empty | Failed to set data for 'Skyfon ULTRA 3.0'");
    EXPECT_LT(run.peakRssKiB, self.ru_maxrss + 64 * 1024) << "memory grew";
  }
}

// A folder name that is not UTF-8 is the same folder for every access.
TEST_F(SettingsFile, FolderNameThatIsNotUtf8IsUsedAsItIs) {
  const fs::path home = Root() / "caf\xE9-\xFF";
  fs::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  WriteSetting(key::Power, kSection, "7");
  WriteSetting(key::PS, kSection, "AIR");
  SetAutostart(true);
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
  EXPECT_EQ(ReadSetting(key::PS, ""), "AIR");
  EXPECT_EQ(ReadAutostart(), RunningProgramPath());
  EXPECT_EQ(Slurp(home / "Velmora" / "Skyfon ULTRA.ini"), "[v2.0]\nPower=7\nPS=AIR\n");
  EXPECT_EQ(Listing(Root()), std::vector<std::string>{"caf\xE9-\xFF"});  // nothing stray
  EXPECT_EQ(Listing(home), (std::vector<std::string>{"Velmora", "autostart"}));

  // The same when the name comes from HOME.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", home.c_str(), 1);
  WriteSetting(key::Power, kSection, "8");
  EXPECT_EQ(ReadSetting(key::Power, ""), "8");
  EXPECT_TRUE(fs::is_regular_file(home / ".config" / "Velmora" / "Skyfon ULTRA.ini"));
  EXPECT_EQ(Listing(Root()), std::vector<std::string>{"caf\xE9-\xFF"});
}

// Three copies write values of their own while a fourth holds the store's lock for longer than
// a writer waits: each write either reads back afterwards or was reported as failed.
TEST_F(SettingsFile, WritesWhileAnotherCopyHoldsTheLockArePresentOrReported) {
  WriteSetting(key::Power, kSection, "7");
  const std::string lock = IniFile().string() + ".lock";
  constexpr auto kHold = std::chrono::seconds(5);
  constexpr auto kRun = std::chrono::milliseconds(7500);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(lock.c_str(), O_RDWR);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
    [[maybe_unused]] const auto written = write(ready[1], locked ? "y" : "n", 1);
    std::this_thread::sleep_for(kHold);
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  close(ready[0]);
  close(ready[1]);

  std::vector<pid_t> writers;
  for (int w = 0; w < 3; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::ofstream report(Root() / ("report-" + std::to_string(w)));
      const auto end = std::chrono::steady_clock::now() + kRun;
      for (int n = 0; n < 400 && std::chrono::steady_clock::now() < end; ++n) {
        const std::string name = "W" + std::to_string(w) + "-" + std::to_string(n);
        std::string result;
        try {
          WriteSetting(name, kSection, "v" + name);
          result = "ok";
        } catch (const SettingsError& e) {
          result = e.what();
        }
        report << name << '\t' << result << '\n' << std::flush;
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  waitpid(holder, nullptr, 0);

  int ok = 0, failed = 0;
  for (int w = 0; w < 3; ++w) {
    std::ifstream report(Root() / ("report-" + std::to_string(w)));
    for (std::string line; std::getline(report, line);) {
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      const std::string name = line.substr(0, tab), result = line.substr(tab + 1);
      if (result == "ok") {
        ++ok;
        EXPECT_EQ(ReadSetting(name, ""), "v" + name) << "a write reported as done is lost";
      } else {
        ++failed;
        EXPECT_EQ(result, "Failed to set data for '" + name + "'");
      }
    }
  }
  EXPECT_GT(failed, 0) << "no write waited out the held lock";
  EXPECT_GT(ok, 0);
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
}

// The open descriptors and the threads of this process.
std::size_t Entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

// Writes refused behind a lock that another copy holds leave nothing behind each: at most one
// wait (a thread and a descriptor) for the lock stays until the lock is free, then it goes too.
TEST_F(SettingsFile, RefusedWritesBehindAHeldLockDoNotPileUpWaits) {
  WriteSetting(key::Power, kSection, "7");
  const std::string lock = IniFile().string() + ".lock";
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(release[1]);
    const int fd = open(lock.c_str(), O_RDWR);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
    [[maybe_unused]] const auto written = write(ready[1], locked ? "y" : "n", 1);
    char go = 0;
    [[maybe_unused]] const auto got = read(release[0], &go, 1);  // until told, or the test ends
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  close(ready[0]);

  const std::size_t fds = Entries("/proc/self/fd"), threads = Entries("/proc/self/task");
  for (int n = 0; n < 3; ++n) {
    const std::string name = "Refused" + std::to_string(n);
    EXPECT_THROW(WriteSetting(name, kSection, "x"), SettingsError);
  }
  EXPECT_LE(Entries("/proc/self/fd"), fds + 1) << "descriptors left by refused writes";
  EXPECT_LE(Entries("/proc/self/task"), threads + 1) << "threads left by refused writes";

  close(release[1]);  // the holder ends, and its lock with it
  const std::size_t fdsAfter = fds - 1;  // that descriptor was counted
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((Entries("/proc/self/fd") > fdsAfter || Entries("/proc/self/task") > threads) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Entries("/proc/self/fd"), fdsAfter) << "the wait's descriptor stays after the lock is free";
  EXPECT_EQ(Entries("/proc/self/task"), threads) << "the wait's thread stays after the lock is free";
  WriteSetting(key::Power, kSection, "9");
  EXPECT_EQ(ReadSetting(key::Power, ""), "9");
}

// Copies killed while writing a value leave at most one temporary file, of bounded size, beside
// the settings file; every value stays readable and the next write removes what was left.
TEST_F(SettingsFile, KilledWritesLeaveAtMostOneTempFileThatTheNextWriteRemoves) {
  WriteSetting(key::Power, kSection, "7");
  const std::string big(900 * 1024, 'x');  // a write long enough to be cut in the middle
  const std::string ini = "Skyfon ULTRA.ini";
  const std::vector<std::string> clean = {ini, ini + ".lock"};
  const std::vector<std::string> cut = {ini, ini + ".lock", ini + ".new"};
  int leftovers = 0;
  std::uint32_t state = 7;
  for (int round = 0; round < 60; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        try {
          WriteSetting(key::RT, kSection, big + std::to_string(i));
        } catch (...) {
        }
      }
    }
    // Every other copy is killed the moment its temporary file appears, the rest at any time.
    if (round % 2 == 1) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!fs::exists(IniFile().string() + ".new") && std::chrono::steady_clock::now() < end) {
      }
    } else {
      state = state * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + (state >> 16) % 20000));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const auto names = Listing(IniFile().parent_path());
    if (names == cut) {
      ++leftovers;
      EXPECT_LE(fs::file_size(IniFile().string() + ".new"), (1u << 20) + 64);
    } else {
      ASSERT_EQ(names, clean);
    }
    ASSERT_EQ(ReadSetting(key::Power, ""), "7");
    const std::string rt = ReadSetting(key::RT, "");
    ASSERT_TRUE(rt == "empty" || rt.compare(0, big.size(), big) == 0);
  }
  EXPECT_GT(leftovers, 0) << "no kill came in the middle of a write";

  // What copies of earlier versions left when killed goes as well.
  for (const char* name : {".new-123-4", ".new-123-4.lock", ".new-123-4.aBcDeF"})
    Put(IniFile().string() + name, "left");
  WriteSetting(key::PS, kSection, "AIR");
  EXPECT_EQ(Listing(IniFile().parent_path()), clean);
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
}

// Two copies of the program writing at once: every write of each survives, each value's last
// write wins, and neither ever sees the other's value go back. Same-length values keep the file
// the same size, the case where a stale copy of the file would go unnoticed.
TEST_F(SettingsFile, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 300;
  WriteSetting(key::Power, kSection, "seed");
  auto writer = [](const char* mine, const char* theirs) -> int {
    int lastSeen = -1;
    for (int i = 0; i < kWrites; ++i) {
      char value[16];
      std::snprintf(value, sizeof value, "%04d", i);
      WriteSetting(mine, kSection, value);
      if (ReadSetting(mine, "") != value) return 1;  // our own write must be there at once
      const std::string other = ReadSetting(theirs, "");
      if (other != "empty") {
        const int seen = std::atoi(other.c_str());
        if (seen < lastSeen) return 2;  // their value went back: one of their writes was lost
        lastSeen = seen;
      }
    }
    return 0;
  };
  std::vector<pid_t> children;
  const char* names[2][2] = {{key::PS, key::RT}, {key::RT, key::PS}};
  for (auto& pair : names) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 3;
      try {
        rc = writer(pair[0], pair[1]);
      } catch (...) {
      }
      _exit(rc);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: own write missing, 2: other's write lost, 3: threw";
  }
  char last[16];
  std::snprintf(last, sizeof last, "%04d", kWrites - 1);
  EXPECT_EQ(ReadSetting(key::PS, ""), last);
  EXPECT_EQ(ReadSetting(key::RT, ""), last);
  EXPECT_EQ(ReadSetting(key::Power, ""), "seed");
}

TEST_F(SettingsFile, AutostartEntryIsADesktopEntryNamingTheProgram) {
  SetAutostart(true);
  const std::string text = Slurp(EntryFile());
  EXPECT_EQ(text, autostart::DesktopEntry(RunningProgramPath()));
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Skyfon ULTRA 3.0\n"), std::string::npos);
  SetAutostart(false);
  EXPECT_FALSE(fs::exists(EntryFile()));
}

// The running program itself in a folder whose name has a blank: this test program, copied there,
// runs its own autostart tests, which check that the entry names it and reads back unquoted.
TEST_F(SettingsFile, ProgramInAFolderWithABlankRoundTrips) {
  const fs::path copy = Root() / "Sky fon $bin" / "settings tests";
  fs::create_directories(copy.parent_path());
  fs::copy_file(RunningProgramPath(), copy);
  const std::string filter =
      "--gtest_filter=Store.AutostartOnNamesTheRunningProgramAndOffRemovesIt:"
      "SettingsFile.AutostartEntryIsADesktopEntryNamingTheProgram";
  const fs::path report = Root() / "report.xml";
  const std::string output = "--gtest_output=xml:" + report.string();
  std::vector<char*> argv = {const_cast<char*>(copy.c_str()), const_cast<char*>(filter.c_str()),
                             const_cast<char*>(output.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Both tests ran there (a filter that matched nothing would pass as well).
  EXPECT_NE(Slurp(report).find("<testsuites tests=\"2\" failures=\"0\""), std::string::npos)
      << Slurp(report);
}

TEST_F(SettingsFile, EntriesWrittenByOthersAreRead) {
  const struct {
    const char* what;
    std::string text;
    const char* read;
  } cases[] = {
      {"another program", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --x\n",
       "/usr/bin/other"},
      {"path with a blank, quoted", autostart::DesktopEntry("/opt/Sky fon/run"),
       "/opt/Sky fon/run"},
      {"hidden by the session", "[Desktop Entry]\nExec=/usr/bin/skyfon\nHidden=true\n", "empty"},
      {"garbage", "\x01\x02\xff", ""},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(EntryFile(), c.text);
    EXPECT_EQ(ReadAutostart(), c.read);
  }
}

TEST_F(SettingsFile, AutostartFailuresAndOddEntries) {
  WriteSetting(key::Power, kSection, "7");
  Put(Root() / "autostart", "not a folder");
  EXPECT_EQ(ErrorOf([] { SetAutostart(true); }),
            "Failed to create key " + (Root() / "autostart").string());
  EXPECT_EQ(ReadAutostart(), "empty");
  EXPECT_NO_THROW(SetAutostart(false));
  fs::remove(Root() / "autostart");

  fs::create_directories(EntryFile() / "inner");  // the entry's name is taken by a folder
  EXPECT_EQ(ReadAutostart(), "empty");
  EXPECT_EQ(ErrorOf([] { SetAutostart(true); }), "Failed to set data for 'Skyfon ULTRA 3.0'");
  EXPECT_NO_THROW(SetAutostart(false));  // removing never fails visibly
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
}

}  // namespace
}  // namespace skyfon::settings
