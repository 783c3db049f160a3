// The store outside Windows: the INI file and the desktop entry at their XDG places, damaged
// files, write failures, and two copies of the program writing at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/settings/store_sandbox.hpp"
#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/ini_mend.hpp"
#include "ui/settings/settings_store.hpp"

namespace skyfon::settings {
namespace {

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
  EXPECT_EQ(Listing(IniFile().parent_path()), std::vector<std::string>{"Skyfon ULTRA.ini"});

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

TEST_F(SettingsFile, FilesTheStoreWritesNeedNoMending) {
  const std::vector<std::string> texts = {
      "",      "@",         "@@x",        "@Variant(x)", "@ByteArray(a)", "a, b",
      "\"q\"", "\"open",    ";c",         "#c",          "k=v",           "end\\",
      "\\\"",  "x\ny\r\tz", "  padded  ", "\xff\xfe",    "\xc3\x9c",      "\\x40Variant("};
  for (std::size_t i = 0; i < texts.size(); ++i)
    WriteSetting("T" + std::to_string(i), kSection, texts[i]);
  EXPECT_EQ(ini::Mend(Slurp(IniFile())), std::nullopt) << Slurp(IniFile());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string read = ReadSetting("T" + std::to_string(i), "");
    if (texts[i] == "\xff\xfe")
      EXPECT_EQ(read, "\xef\xbf\xbd\xef\xbf\xbd");
    else
      EXPECT_EQ(read, texts[i]);
  }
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
  EXPECT_EQ(Listing(IniFile().parent_path()), std::vector<std::string>{"Skyfon ULTRA.ini"});
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
  EXPECT_EQ(ReadSetting(key::PS, ""), "OLD");
  WriteSetting(key::PS, kSection, "NEW TEXT");  // and it works again once writing can
  EXPECT_EQ(ReadSetting(key::PS, ""), "NEW TEXT");
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
}

TEST_F(SettingsFile, StoreThatIsNotAFileReadsEmptyAndFailsToSetData) {
  fs::create_directories(IniFile() / "inner");
  EXPECT_EQ(ReadSetting(key::Power, ""), "empty");
  EXPECT_EQ(ErrorOf([] { WriteSetting(key::Power, kSection, "7"); }),
            "Failed to set data for 'Power'");
  EXPECT_TRUE(fs::is_directory(IniFile() / "inner"));
}

TEST_F(SettingsFile, ValueThatIsNotAPlainTextIsAnInvalidDataType) {
  const struct {
    const char* line;
  } cases[] = {{"PIC=1, 2"},
               {"PIC=@ByteArray(abc)"},
               {"PIC=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)"},
               {"PIC=@Rect(1 2 3 4)"},
               {"PIC=\"a\", \"b\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Put(IniFile(), std::string("[v2.0]\nPower=7\n") + c.line + "\nPS=AIR\n");
    EXPECT_EQ(ErrorOf([] { ReadSetting(key::PIC, "1"); }), "Invalid data type for 'PIC'");
    EXPECT_EQ(ReadSetting(key::Power, ""), "7");
    EXPECT_EQ(ReadSetting(key::PS, ""), "AIR");
    WriteSetting(key::PIC, kSection, "3");  // a write replaces it with a text
    EXPECT_EQ(ReadSetting(key::PIC, ""), "3");
  }
}

// Damaged files: each value reads as far as it can be read, the rest stay readable, nothing
// crashes, and the next write keeps every value that could be read.
struct Damage {
  const char* what;
  std::string text;
  std::optional<std::string> rt;  // what RT reads as; nullopt: "Invalid data type for 'RT'"
};

class DamagedFile : public SettingsFile, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFile, OtherValuesStayReadableAndSurviveTheNextWrite) {
  const Damage& d = GetParam();
  Put(IniFile(), d.text);
  auto check = [&] {
    EXPECT_EQ(ReadSetting(key::Power, ""), "7");
    EXPECT_EQ(ReadSetting(key::PS, ""), "AIR");
    if (d.rt)
      EXPECT_EQ(ReadSetting(key::RT, ""), *d.rt);
    else
      EXPECT_EQ(ErrorOf([] { ReadSetting(key::RT, ""); }), "Invalid data type for 'RT'");
  };
  check();
  WriteSetting(key::Stereo, kSection, "Yes");
  check();
  EXPECT_EQ(ReadSetting(key::Stereo, ""), "Yes");
  WriteSetting(key::RT, kSection, "MENDED");
  EXPECT_EQ(ReadSetting(key::RT, ""), "MENDED");
  EXPECT_EQ(ReadSetting(key::Power, ""), "7");
  EXPECT_EQ(ReadSetting(key::PS, ""), "AIR");
}

std::vector<Damage> Damages() {
  const std::string mb(1 << 20, 'x');
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
  return {
      {"garbage bytes around the values",
       std::string("\xff\xfe\0\x01 junk\n[v2.0]\nPower=7\n\x80\x81=\x82\nPS=AIR\nRT=ok\n", 44),
       "ok"},
      {"binary block before the group", garbage + "\n[v2.0]\nPower=7\nPS=AIR\n", "empty"},
      {"unbalanced quote", "[v2.0]\nRT=\"no end\nPower=7\nPS=AIR\n", "no end"},
      {"unbalanced quote at the end", "[v2.0]\nPower=7\nPS=AIR\nRT=\"no end", "no end"},
      {"escaped quote left open", "[v2.0]\nRT=\"a\\\"b\nPower=7\nPS=AIR\n", "a\"b"},
      {"three quotes", "[v2.0]\nRT=\"a\"b\"\nPower=7\nPS=AIR\n", "ab"},
      {"quote in a comment-like line", "[v2.0]\n# \"\nPower=7\nPS=AIR\n", "empty"},
      {"quote in a group name", "[v\"2]\nRT=x\n[v2.0]\nPower=7\nPS=AIR\n", "empty"},
      {"CRLF line ends and an open quote", "[v2.0]\r\nRT=\"abc\r\nPower=7\r\nPS=AIR\r\n", "abc"},
      {"zero bytes and an escaped zero in values",
       std::string("[v2.0]\nRT=ab") + '\0' + "cd\nPower=7" + '\0' + "\nPS=AIR\\0x\n", "ab"},
      {"1 MB value", "[v2.0]\nRT=" + mb + "\nPower=7\nPS=AIR\n", mb},
      {"1 MB line without a key", "[v2.0]\nPower=7\n" + mb + "\nPS=AIR\n", "empty"},
      {"value written as a list", "[v2.0]\nRT=one, two\nPower=7\nPS=AIR\n", std::nullopt},
      {"group header not closed", "[v2.0\nRT=x\n[v2.0]\nPower=7\nPS=AIR\n", "x"},
      {"variant with an absurd list length",
       "[v2.0]\nRT=@Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)\nPower=7\nPS=AIR\n", std::nullopt},
      {"escaped variant as a list element",
       "[v2.0]\nRT=x, \"\\x40Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)\"\nPower=7\nPS=AIR\n",
       std::nullopt},
  };
}

std::string DamageName(const ::testing::TestParamInfo<Damage>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFile, ::testing::ValuesIn(Damages()), DamageName);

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
