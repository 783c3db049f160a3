// The program path inside the autostart entry: quoted where it must be, read back unquoted.
#include "ui/settings/autostart_entry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skyfon::settings::autostart {
namespace {

TEST(RunValue, QuotesOnlyPathsWithBlanks) {
  EXPECT_EQ(RunValue("C:\\Skyfon\\Skyfon_RDS_2006.exe"), "C:\\Skyfon\\Skyfon_RDS_2006.exe");
  EXPECT_EQ(RunValue("C:\\Program Files\\Skyfon\\Skyfon_RDS_2006.exe"),
            "\"C:\\Program Files\\Skyfon\\Skyfon_RDS_2006.exe\"");
}

TEST(RunValue, ProgramIsReadBackUnquoted) {
  const struct {
    const char* stored;
    const char* program;
  } cases[] = {
      {"C:\\Skyfon\\a.exe", "C:\\Skyfon\\a.exe"},
      {"\"C:\\Program Files\\Skyfon\\a.exe\"", "C:\\Program Files\\Skyfon\\a.exe"},
      {"\"C:\\Other Maker\\b.exe\" /minimized", "C:\\Other Maker\\b.exe"},
      {"\"C:\\unterminated", "C:\\unterminated"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ProgramOfRunValue(c.stored), c.program);
  }
}

// Paths that need every rule of the Exec quoting: blanks, the four escaped characters, "%",
// reserved characters and control characters.
class DesktopEntryRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopEntryRoundTrip, ExecNamesThePathExactly) {
  const std::string path = GetParam();
  const std::string entry = DesktopEntry(path);
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nName="), std::string::npos);
  // One line per key: nothing in the path may break a line.
  std::size_t lines = 0;
  for (char c : entry) lines += c == '\n';
  EXPECT_EQ(lines, 4u);
  const auto program = ProgramOfEntry(entry);
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(*program, path);
}

INSTANTIATE_TEST_SUITE_P(Paths, DesktopEntryRoundTrip,
                         ::testing::Values("/usr/bin/Skyfon_RDS_2006",
                                           "/opt/Skyfon ULTRA/bin/Skyfon_RDS_2006", "/opt/a\"b/c",
                                           "/opt/$HOME/x", "/opt/back`tick`", "/opt/back\\slash",
                                           "/opt/100%/x", "/opt/%f", "/opt/semi;colon&amp|pipe",
                                           "/opt/it's (new)", "/opt/tab\there", "/opt/new\nline",
                                           "/opt/cr\rx", "/opt/ünïcødé/x", ""));

TEST(DesktopEntry, QuotedFormIsTheOneTheStandardGives) {
  EXPECT_NE(DesktopEntry("/usr/bin/skyfon").find("\nExec=/usr/bin/skyfon\n"), std::string::npos);
  EXPECT_NE(DesktopEntry("/opt/my app/skyfon").find("\nExec=\"/opt/my app/skyfon\"\n"),
            std::string::npos);
  // Inside quotes: \" for a quote; a backslash is escaped for the argument and again for the
  // string, giving four.
  EXPECT_NE(DesktopEntry("/a \"b\\c").find("\nExec=\"/a \\\\\"b\\\\\\\\c\"\n"), std::string::npos);
  EXPECT_NE(DesktopEntry("/a/50%").find("\nExec=/a/50%%\n"), std::string::npos);
}

TEST(ProgramOfEntry, ReadsEntriesWrittenByOthers) {
  const struct {
    const char* what;
    const char* text;
    const char* program;  // nullptr: switched off
  } cases[] = {
      {"another program with arguments",
       "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other --tray %U\n",
       "/usr/bin/other"},
      {"blanks around =, CRLF lines", "[Desktop Entry]\r\nExec = \"/opt/x y/z\" -a\r\n",
       "/opt/x y/z"},
      {"Exec of another group is not ours",
       "[Desktop Action new]\nExec=/wrong\n[Desktop Entry]\nExec=/right\n", "/right"},
      {"first Exec counts", "[Desktop Entry]\nExec=/first\nExec=/second\n", "/first"},
      {"no Exec: present but names nothing", "[Desktop Entry]\nType=Application\n", ""},
      {"not a desktop entry at all", "\x01\x02garbage\xff\n=\n[\n", ""},
      {"unterminated quote", "[Desktop Entry]\nExec=\"/opt/x y\n", "/opt/x y"},
      {"comment lines", "# Exec=/no\n[Desktop Entry]\n# Exec=/no\nExec=/yes\n", "/yes"},
      {"hidden", "[Desktop Entry]\nExec=/usr/bin/skyfon\nHidden=true\n", nullptr},
      {"disabled in the session", "[Desktop Entry]\nExec=/a\nX-GNOME-Autostart-enabled=false\n",
       nullptr},
      {"not hidden", "[Desktop Entry]\nExec=/a\nHidden=false\n", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto program = ProgramOfEntry(c.text);
    if (c.program == nullptr) {
      EXPECT_FALSE(program.has_value());
    } else {
      ASSERT_TRUE(program.has_value());
      EXPECT_EQ(*program, c.program);
    }
  }
}

}  // namespace
}  // namespace skyfon::settings::autostart
