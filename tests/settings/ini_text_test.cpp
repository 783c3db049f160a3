// The settings file's text: how each form of a line reads, what a write changes (its own line and
// nothing else), and files that Qt's INI writer left (earlier versions of this store) reading as
// they did.
#include "ui/settings/ini_text.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skyfon::settings::ini {
namespace {

using namespace std::string_literals;

using Kind = Stored::Kind;

struct ReadCase {
  const char* what;
  std::string file;
  const char* name;
  Kind kind;
  std::string text;
};

std::string Show(const Stored& s) {
  switch (s.kind) {
    case Kind::Absent: return "(absent)";
    case Kind::NotText: return "(not a text)";
    case Kind::Text: break;
  }
  return "text \"" + s.text + "\"";
}

TEST(IniText, EachFormOfALineReadsAsItShouldTable) {
  const std::string mb(512 * 1024, 'x');
  const ReadCase cases[] = {
      {"plain", "[v2.0]\nPower=7\n", "Power", Kind::Text, "7"},
      {"blanks around key and value", "[v2.0]\n  Power \t=  7 \t\n", "Power", Kind::Text, "7"},
      {"CRLF line ends", "[v2.0]\r\nPower=7\r\nPS=AIR\r\n", "PS", Kind::Text, "AIR"},
      {"CR line ends", "[v2.0]\rPower=7\rPS=AIR\r", "PS", Kind::Text, "AIR"},
      {"byte order mark", "\xEF\xBB\xBF[v2.0]\nPower=3\n", "Power", Kind::Text, "3"},
      {"no line end at the end", "[v2.0]\nPower=3", "Power", Kind::Text, "3"},
      {"empty value", "[v2.0]\nPS=\n", "PS", Kind::Text, ""},
      // What a person types reads as the text it shows.
      {"comma", "[v2.0]\nRT=Hello, world\n", "RT", Kind::Text, "Hello, world"},
      {"semicolon", "[v2.0]\nRT=Rock; Pop\n", "RT", Kind::Text, "Rock; Pop"},
      {"equals sign", "[v2.0]\nRT=a=b\n", "RT", Kind::Text, "a=b"},
      {"quote left open", "[v2.0]\nPS=\"STATION\nPower=7\n", "PS", Kind::Text,
       "\"STATION"},
      {"quotes inside", "[v2.0]\nRT=say \"hi\" now\n", "RT", Kind::Text, "say \"hi\" now"},
      {"three quotes", "[v2.0]\nRT=\"a\"b\"\n", "RT", Kind::Text, "\"a\"b\""},
      {"backslash that is no escape", "[v2.0]\nRT=C:\\music\\x\n", "RT", Kind::Text,
       "C:\\music\\x"},
      {"backslash at the end", "[v2.0]\nRT=end\\\nPower=7\n", "RT", Kind::Text, "end\\"},
      {"at sign", "[v2.0]\nRT=@home\n", "RT", Kind::Text, "@home"},
      {"unfinished type form", "[v2.0]\nRT=@Variant(x\n", "RT", Kind::Text, "@Variant(x"},
      // The forms Qt's writer used.
      {"quoted", "[v2.0]\nRT=\"a, b; c=d\"\n", "RT", Kind::Text, "a, b; c=d"},
      {"quoted blanks", "[v2.0]\nPS=\"  RADIO \"\n", "PS", Kind::Text, "  RADIO "},
      {"escapes", "[v2.0]\nRT=\"\\\"q\\\" \\\\ \\t\\n\\r\\a\\b\\f\\v\\'\\?\"\n", "RT", Kind::Text,
       "\"q\" \\ \t\n\r\a\b\f\v'?"},
      {"hex escape and an escaped digit after it", "[v2.0]\nRT=\"\\x1\\x31z\"\n", "RT", Kind::Text,
       "\x01" "1z"},
      {"octal escape", "[v2.0]\nRT=\\101B\n", "RT", Kind::Text, "AB"},
      {"surrogate pair", "[v2.0]\nRT=\\xd83d\\xde00\n", "RT", Kind::Text, "\xF0\x9F\x98\x80"},
      {"lone surrogate", "[v2.0]\nRT=\\xd800x\n", "RT", Kind::Text, "\xEF\xBF\xBDx"},
      {"doubled at sign", "[v2.0]\nRT=@@Variant(x)\n", "RT", Kind::Text, "@Variant(x)"},
      {"string form", "[v2.0]\nPS=@String(AIR\\0WAVES)\n", "PS", Kind::Text, "AIR"},
      {"invalid form", "[v2.0]\nPS=@Invalid()\n", "PS", Kind::Absent, ""},
      {"variant", "[v2.0]\nPower=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\a)\n", "Power", Kind::NotText, ""},
      {"byte array", "[v2.0]\nFreq=@ByteArray(100.000MHz)\n", "Freq", Kind::NotText, ""},
      {"rectangle", "[v2.0]\nPIC=@Rect(1 2 3 4)\n", "PIC", Kind::NotText, ""},
      {"quoted variant", "[v2.0]\nRT=\"@Variant(x)\"\n", "RT", Kind::NotText, ""},
      {"escaped variant", "[v2.0]\nRT=\\x40Variant(x)\n", "RT", Kind::NotText, ""},
      // Damage.
      {"escaped zero", "[v2.0]\nPS=AIR\\0WAVES\n", "PS", Kind::Text, "AIR"},
      {"zero byte", "[v2.0]\nPS=AB\0CD\n"s, "PS", Kind::Text, "AB"},
      {"zero byte before the group", "\0\0\n[v2.0]\nPS=AB\n"s, "PS", Kind::Text,
       "AB"},
      {"invalid UTF-8", "[v2.0]\nPS=\xFF\xC3(\xE2\x82\n", "PS", Kind::Text,
       "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"huge line without a key", "[v2.0]\n" + mb + "\nPower=7\n", "Power", Kind::Text, "7"},
      {"huge value", "[v2.0]\nRT=" + mb + "\n", "RT", Kind::Text, mb},
      {"comment lines", "[v2.0]\n;Power=3\n# Power=4\n", "Power", Kind::Absent, ""},
      {"line without equals", "[v2.0]\nPower\n", "Power", Kind::Absent, ""},
      // Sections.
      {"group in the key at the top", "v2.0\\Power=5\n", "Power", Kind::Text, "5"},
      {"group in the key under General", "[General]\nv2.0\\Power=5\n", "Power",
       Kind::Text, "5"},
      {"General in other letters", "[GENERAL]\nv2.0\\Power=5\n", "Power", Kind::Text, "5"},
      {"group with a trailing separator", "[v2.0/]\nPower=5\n", "Power", Kind::Text, "5"},
      {"group with a backslash", "[v2.0\\]\nPower=5\n", "Power", Kind::Text, "5"},
      {"group with a percent code", "[v%32.0]\nPower=5\n", "Power", Kind::Text, "5"},
      {"group in other letters", "[V2.0]\nPower=5\n", "Power", Kind::Absent, ""},
      {"group not closed", "[v2.0\nPower=5\n", "Power", Kind::Text, "5"},
      {"another group", "[v1.0]\nPower=5\n", "Power", Kind::Absent, ""},
      {"value before any group", "Power=5\n[v2.0]\n", "Power", Kind::Absent, ""},
      {"key with a percent code", "[v2.0]\nPow%65r=5\n", "Power", Kind::Text, "5"},
      // Names with several lines.
      {"duplicate: the last wins", "[v2.0]\nPower=7\nPower=8\n", "Power", Kind::Text, "8"},
      {"duplicate group sections", "[v2.0]\nPower=7\n[x]\n[v2.0]\nPower=9\n", "Power", Kind::Text,
       "9"},
      {"the group's section wins over the top (after)", "v2.0\\Power=5\n[v2.0]\nPower=7\n",
       "Power", Kind::Text, "7"},
      {"the group's section wins over the top (before)",
       "[v2.0]\nPower=7\n[General]\nv2.0\\Power=5\n", "Power", Kind::Text, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Stored got = Lookup(c.file, "v2.0", c.name);
    EXPECT_EQ(Show(got), Show({c.kind, c.text}));
  }
}

struct WriteCase {
  const char* what;
  std::string before;
  const char* name;
  const char* value;
  std::string after;
};

TEST(IniText, AWriteChangesItsOwnLineAndNothingElseTable) {
  const WriteCase cases[] = {
      {"empty file", "", "Power", "7", "[v2.0]\nPower=7\n"},
      {"in place", "[v2.0]\nPower=5\nPS=A\n", "Power", "7", "[v2.0]\nPower=7\nPS=A\n"},
      {"in place, blanks and CRLF kept", "[v2.0]\r\nPower = 5\r\nPS=A\r\n", "Power", "12",
       "[v2.0]\r\nPower = 12\r\nPS=A\r\n"},
      {"added after the group's last line", "[v2.0]\nPower=5\n\n[other]\nX=1\n", "PS", "x",
       "[v2.0]\nPower=5\nPS=x\n\n[other]\nX=1\n"},
      {"added with the file's line end", "[v2.0]\r\nPower=5\r\n", "PS", "x",
       "[v2.0]\r\nPower=5\r\nPS=x\r\n"},
      {"added after a last line without its end", "[v2.0]\nPower=5", "PS", "x",
       "[v2.0]\nPower=5\nPS=x\n"},
      {"new group at the end", "[other]\nX=1", "PS", "x", "[other]\nX=1\n\n[v2.0]\nPS=x\n"},
      {"group in the key: other value", "v2.0\\Power=5\n", "PS", "x",
       "v2.0\\Power=5\n\n[v2.0]\nPS=x\n"},
      {"group in the key: its own value", "v2.0\\Power=5\n", "Power", "7",
       "v2.0\\Power=7\n"},
      {"duplicates: the winning line", "[v2.0]\nPower=5\nPower=6\n", "Power", "7",
       "[v2.0]\nPower=5\nPower=7\n"},
      {"a value that is not a text is replaced", "[v2.0]\nPIC=@Variant(\\0)\n", "PIC", "3",
       "[v2.0]\nPIC=3\n"},
      {"the same value leaves a hand-written line", "[v2.0]\nPS=\"STATION\n", "PS", "\"STATION",
       "[v2.0]\nPS=\"STATION\n"},
      {"damaged lines stay byte for byte", "\xFF\0junk\n[v2.0]\nRT=\"open\nX\n"s,
       "PS", "x", "\xFF\0junk\n[v2.0]\nRT=\"open\nPS=x\nX\n"s},
      {"a plain text is written plainly", "", "RT", "Hello, world; a=b \"q\"",
       "[v2.0]\nRT=Hello, world; a=b \"q\"\n"},
      {"text that needs quotes", "", "RT", " a\\b\n", "[v2.0]\nRT=\" a\\\\b\\n\"\n"},
      {"leading at sign doubled", "", "RT", "@Variant(x)", "[v2.0]\nRT=@@Variant(x)\n"},
      {"odd name escaped", "", "a b/c", "1", "[v2.0]\na%20b\\c=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Assign(c.before, "v2.0", c.name, c.value), std::optional<std::string>(c.after));
  }
  EXPECT_EQ(Assign("[v2.0]\n", "v2.0", "", "x"), std::nullopt);
  EXPECT_EQ(Assign("[v2.0]\n", "v2.0", "//", "x"), std::nullopt);
}

// Every mix of the characters that carry meaning, as a file and as a value: a write reads back
// exactly and every other name reads the same before and after it.
TEST(IniText, AnyMixKeepsEveryOtherValueAndReadsBackTheWrittenOne) {
  const char alphabet[] = "\"\\\n\r;#=,@[]/ vPGx0%";
  const char* names[] = {"P", "v", "x", "G"};
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string file;
    for (std::uint32_t k = 0, n = next(24); k < n; ++k) file += alphabet[next(sizeof alphabet - 1)];
    std::string value;
    for (std::uint32_t k = 0, n = next(8); k < n; ++k) value += alphabet[next(sizeof alphabet - 1)];
    const char* written = names[next(4)];
    const std::optional<std::string> after = Assign(file, "v2.0", written, value);
    ASSERT_TRUE(after.has_value());
    const Stored back = Lookup(*after, "v2.0", written);
    ASSERT_EQ(Show(back), Show({Kind::Text, value}))
        << "file: " << ::testing::PrintToString(file) << " value: " << value;
    for (const char* other : names) {
      if (std::string(other) == written) continue;
      ASSERT_EQ(Show(Lookup(*after, "v2.0", other)), Show(Lookup(file, "v2.0", other)))
          << "file: " << ::testing::PrintToString(file) << " wrote " << written;
    }
  }
}

// Files that earlier versions wrote through Qt's INI writer read the texts that were stored.
TEST(IniText, TextsQtsWriterStoredReadTheSame) {
  const std::vector<std::string> texts = {
      "",         "7",           "100.000MHz",         "AIRWAVES, NON-STOP LATEST HITS!",
      "  RADIO ", "a;b",         "k=v",                "\"quoted\"",
      "'single'", "end\\",       "\\x41",              "x\ny\r\tz\a\b\f\v",
      "\x01" "1", "\x1f" "F",    "@",                  "@@x",
      "@Variant(x)", "@ByteArray(abc)", "@String(x)",  "@Invalid()",
      "#c",       ";c",          "[v2.0]",             "Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF",
      "\xF0\x9F\x98\x80 wide",   "tab\tin",            "\x7F" "del",
      "-2147483648", "$00123456", "clNavy",           "Yes"};
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("earlier.ini"));
  {
    QSettings qt(path, QSettings::IniFormat);
    qt.beginGroup(QStringLiteral("v2.0"));
    for (std::size_t i = 0; i < texts.size(); ++i)
      qt.setValue(QString::fromStdString("T" + std::to_string(i)), QString::fromStdString(texts[i]));
    qt.endGroup();
    qt.setValue(QStringLiteral("v2.0/a b/c"), QStringLiteral("nested"));
    qt.sync();
    ASSERT_EQ(qt.status(), QSettings::NoError);
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(Show(Lookup(text, "v2.0", "T" + std::to_string(i))), Show({Kind::Text, texts[i]}))
        << text;
  }
  EXPECT_EQ(Show(Lookup(text, "v2.0", "a b/c")), Show({Kind::Text, "nested"}));
}

}  // namespace
}  // namespace skyfon::settings::ini
