// The window's plain-text helpers: the frequency text and tuning wrap, the 8-bit code page of the
// RDS texts, the two RDS update sequences as data, and the radiotext of a now-playing file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hw/build_profile.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/main/now_playing_text.hpp"
#include "ui/main/rds_sequence.hpp"
#include "ui/main/windows1252.hpp"

namespace {

using skyfon::BuildProfile;
using skyfon::FrequencyDigitsRule;
namespace freq = skyfon::freq;
namespace rds = skyfon::rds;

constexpr std::uint32_t L = BuildProfile.LowerBoundKHz;
constexpr std::int32_t Fine = static_cast<std::int32_t>(BuildProfile.FineStepKHz);

TEST(FrequencyText, ShowsMhzAndTheBuildsThreeDigits) {
  struct Case {
    std::uint32_t kHz;
    const char* khzMod1000;
    const char* hundredsTens;
  };
  const Case cases[] = {
      {100000, "100.000MHz", "100.000MHz"}, {87500, "87.500MHz", "87.500MHz"},
      {99900, "99.900MHz", "99.900MHz"},    {100050, "100.050MHz", "100.050MHz"},
      {100123, "100.123MHz", "100.120MHz"}, {108000, "108.000MHz", "108.000MHz"},
      {86005, "86.005MHz", "86.000MHz"},    {107999, "107.999MHz", "107.990MHz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kHz);
    EXPECT_EQ(freq::FrequencyText(c.kHz, FrequencyDigitsRule::KhzMod1000), c.khzMod1000);
    EXPECT_EQ(freq::FrequencyText(c.kHz, FrequencyDigitsRule::HundredsTensZero), c.hundredsTens);
  }
}

TEST(FrequencyText, ReadsBackByRemovingMhzAndThePoint) {
  struct Case {
    const char* text;
    std::uint32_t kHz;
  };
  const Case cases[] = {
      {"100.000MHz", 100000},
      {"87.500MHz", 87500},
      {"100.0MHz", 1000},         // the point is only removed, not interpreted
      {"100.0000MHz", 1000000},
      {"100.000", 100000},        // no "MHz": nothing to remove
      {"100000MHz", 100000},      // no point
      {"MHz100.000", 100000},     // the first "MHz" wherever it stands
      {"1.0.0MHz", 10000},        // only the first point goes: "10.0" does not convert
      {"100.000MHzMHz", 10000},   // only the first "MHz" goes
      {"", 10000},
      {"empty", 10000},
      {"abc.defMHz", 10000},
      {"99999999999MHz", 10000},  // out of the 32-bit range
      {"-5.000MHz", static_cast<std::uint32_t>(-5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(freq::ReadFrequencyText(c.text), c.kHz);
  }
}

TEST(FrequencyText, WrapsAtTheBuildsBounds) {
  struct Case {
    std::uint32_t start;
    std::int32_t delta;
    std::uint32_t result;
  };
  const Case cases[] = {
      {107000, 1000, 108000},  // the bounds are inclusive
      {108000, Fine, L},       {108000, 1000, L},
      {107500, 1000, L},       // not the overshoot added to L
      {L, -Fine, 108000},      {L, -1000, 108000},
      {L + 500, -1000, 108000},
      {L, 0, L},               {108000, 0, 108000},
      {10000, 0, 108000},      {10000, 1000, 108000}, {10000, -1000, 108000},
      {0, -1000, L},           // a negative sum counts as above the upper bound
      {1000000, 0, L},
      {100000, Fine, 100000 + BuildProfile.FineStepKHz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " + " << c.delta);
    EXPECT_EQ(freq::WrapFrequency(c.start, c.delta, L, BuildProfile.UpperBoundKHz), c.result);
  }
}

// Whatever a stored text holds, a step from it lands inside the build's range and its text
// reads back as the value it shows.
TEST(FrequencyText, AnyTextStepsIntoTheRange) {
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const char alphabet[] = "0123456789.MHz-+$ xA";
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const int length = static_cast<int>(next() >> 16) % 14;
    for (int k = 0; k < length; ++k) text += alphabet[(next() >> 16) % (sizeof alphabet - 1)];
    SCOPED_TRACE(text);
    const std::int32_t deltas[] = {0, Fine, -Fine, 1000, -1000};
    for (const std::int32_t d : deltas) {
      const std::uint32_t f =
          freq::WrapFrequency(freq::ReadFrequencyText(text), d, L, BuildProfile.UpperBoundKHz);
      ASSERT_GE(f, L);
      ASSERT_LE(f, BuildProfile.UpperBoundKHz);
      const std::string shown = freq::FrequencyText(f, BuildProfile.FrequencyDigits);
      ASSERT_GE(shown.size(), 9u);
      ASSERT_LE(shown.size(), 10u);  // the display has ten cells
      ASSERT_EQ(freq::ReadFrequencyText(shown), f - (f % 10) * (BuildProfile.Year == 2005 ? 0 : 1));
    }
  }
}

TEST(Windows1252, EncodesEachCharacterAsOneByte) {
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {u"AIRWAVES", "AIRWAVES"},
      {u"", ""},
      {u"\u00E9t\u00E9", "\xE9t\xE9"},   // Latin-1 range as is
      {u"\u20AC 5", "\x80 5"},           // euro sign
      {u"\u201Chi\u201D", "\x93hi\x94"}, // curly quotes
      {u"\u0178\u017E\u2122", "\x9F\x9E\x99"},
      {u"\u0081\u008D\u009D", "\x81\x8D\x9D"},  // unassigned codes map to themselves
      {u"\u0080", "?"},                   // a C1 control the code page does not hold
      {u"\u0100\u4E2D", "??"},
      {u"a\U0001F600b", "a?b"},           // a surrogate pair is one character
      {std::u16string(1, char16_t{0xD800}) + u"x", "?x"},  // a lone surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(skyfon::ansi::EncodeWindows1252(c.text), c.bytes);
  }
}

TEST(Windows1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string decoded = skyfon::ansi::DecodeWindows1252(all);
  ASSERT_EQ(decoded.size(), 256u);
  EXPECT_EQ(decoded[0x80], u'\u20AC');
  EXPECT_EQ(skyfon::ansi::EncodeWindows1252(decoded), all);
}

// ----------------------------------------------------------------------------------------------
// Update sequences

rds::PanelValues KnownPanel() {
  rds::PanelValues p;
  p.pty = 11;  // "Rock music"
  p.pic = 9;   // "A"
  p.pip = 200;
  p.tp = 1;
  p.ms = 0;
  p.ps = "AIRWAVES";
  p.rt = "0123456789abcdefghijklmnopqrstuvWXYZ0123456789ABCDEFGHIJKLMNOPQR";  // 64
  return p;
}

TEST(RdsSequence2005, WritesTheHeaderLocations) {
  const auto writes = rds::MemoryWrites2005(KnownPanel());
  ASSERT_EQ(writes.size(), 83u);
  const rds::MemoryWrite header[] = {
      {"11", 0, 4, 11}, {"1", 0, 5, 1},  {"0", 0, 6, 0},  {"0", 0, 7, 0},
      {"9", 0, 8, 10},  // the country code's digit is the index plus one; the caption the index
      {"200", 0, 9, 200}, {"1", 0, 10, 1}, {"0", 0, 11, 0}, {"1", 0, 12, 1}, {"1", 0, 13, 1},
      {"11", 0, 14, 11},  // the programme type a second time
  };
  for (std::size_t i = 0; i < std::size(header); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(writes[i], header[i]);
  }
}

TEST(RdsSequence2005, PlacesPsAndRtCharacterByCharacter) {
  const rds::PanelValues panel = KnownPanel();
  const auto writes = rds::MemoryWrites2005(panel);
  const std::uint8_t airwaves[] = {0x41, 0x49, 0x52, 0x57, 0x41, 0x56, 0x45, 0x53};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(writes[11 + k], (rds::MemoryWrite{std::string(1, panel.ps[k]), 0,
                                                static_cast<std::uint8_t>(16 + k), airwaves[k]}));
  }
  for (int k = 0; k < 64; ++k) {
    SCOPED_TRACE(k);
    const rds::MemoryWrite& w = writes[19 + k];
    EXPECT_EQ(w.bank, k < 32 ? 1 : 2);
    EXPECT_EQ(w.offset, k % 32);
    EXPECT_EQ(w.value, static_cast<std::uint8_t>(panel.rt[k]));
    EXPECT_EQ(w.caption, std::string(1, panel.rt[k]));
  }
}

TEST(RdsSequence2005, NoSelectionIsMinusOne) {
  rds::PanelValues panel;  // every index -1
  const auto writes = rds::MemoryWrites2005(panel);
  const int indexRows[] = {0, 1, 3, 5, 10};
  for (int row : indexRows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(writes[row].value, 0xFF);
    EXPECT_EQ(writes[row].caption, "-1");
  }
  EXPECT_EQ(writes[4].value, 0x00);  // the country code gets 1 added
  EXPECT_EQ(writes[4].caption, "-1");
}

TEST(RdsSequence2005, ShortTextsAreZeroFilledAndLongOnesCut) {
  struct Case {
    std::string ps, rt;
  };
  const Case cases[] = {
      {"AB", "Hi"},
      {"", ""},
      {"ABCDEFGHIJ", std::string(70, 'x') + "tail"},
      {"EIGHTCHR", std::string(32, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ps + " / " + c.rt);
    rds::PanelValues panel = KnownPanel();
    panel.ps = c.ps;
    panel.rt = c.rt;
    const auto writes = rds::MemoryWrites2005(panel);
    ASSERT_EQ(writes.size(), 83u);
    for (std::size_t k = 0; k < 8; ++k) {
      const bool inText = k < c.ps.size();
      EXPECT_EQ(writes[11 + k].value, inText ? static_cast<std::uint8_t>(c.ps[k]) : 0);
      EXPECT_EQ(writes[11 + k].caption, inText ? std::string(1, c.ps[k]) : std::string());
    }
    for (std::size_t k = 0; k < 64; ++k) {
      const bool inText = k < c.rt.size();
      EXPECT_EQ(writes[19 + k].value, inText ? static_cast<std::uint8_t>(c.rt[k]) : 0);
    }
  }
}

TEST(RdsSequence2006, SendsTheNinetyTwoCommandsInOrder) {
  rds::PanelValues panel = KnownPanel();
  panel.ps = "TEN CHARS!";  // sent whole, longer than the field
  const auto cmds = rds::Commands2006(panel);
  ASSERT_EQ(cmds.size(), 92u);

  EXPECT_EQ(cmds[0], (rds::Command{"PS00", "TEN CHARS!", std::nullopt, true}));
  for (int n = 1; n <= 39; ++n) {
    SCOPED_TRACE(n);
    char name[8];
    std::snprintf(name, sizeof name, "PS%02d", n);
    EXPECT_EQ(cmds[n], (rds::Command{name, n < 10 ? "Hello   " : "Hello", name, true}));
    std::snprintf(name, sizeof name, "PD%02d", n);
    EXPECT_EQ(cmds[40 + n], (rds::Command{name, "0", name, true}));
  }
  EXPECT_EQ(cmds[40], (rds::Command{"PD00", "5", std::nullopt, false}));

  const rds::Command tail[] = {
      {"PTY", "11", "PTY", true},  {"TP", "1", "TP", true},     {"TA", "0", "TA", true},
      {"MS", "0", "MS", true},     {"CCEA", "9", "9", true},    {"PREF", "200", "200", true},
      {"DID0", "1", "1", true},    {"DID1", "0", "0", true},    {"DID2", "1", "1", true},
      {"DID3", "1", "1", true},    {"AF1", "G", "AF", true},    {"RT", panel.rt, "RT", true},
  };
  for (std::size_t i = 0; i < std::size(tail); ++i) {
    SCOPED_TRACE(81 + i);
    EXPECT_EQ(cmds[80 + i], tail[i]);
  }
}

TEST(RdsSequence2006, NoSelectionIsSentAsMinusOneAndEmptyTextsAsNothing) {
  rds::PanelValues panel;  // every index -1, empty texts
  const auto cmds = rds::Commands2006(panel);
  EXPECT_EQ(cmds[0].value, "");
  EXPECT_EQ(cmds[91].value, "");
  for (int i : {80, 81, 83, 84, 85}) {
    SCOPED_TRACE(cmds[i].name);
    EXPECT_EQ(cmds[i].value, "-1");
  }
  EXPECT_EQ(cmds[84].caption, "-1");
}

// ---------------------------------------------------------------------------------------------
// The radiotext of a now-playing file's bytes.

namespace np = skyfon::now_playing;

std::u16string Units(std::size_t n, char16_t c) { return std::u16string(n, c); }
const std::u16string kGrin = u"\U0001F600";      // two units: a surrogate pair
const std::string kGrinUtf8 = "\xF0\x9F\x98\x80";

struct RadioTextCase {
  const char* name;
  std::string content;
  std::u16string pattern;
  std::u16string want;
};

TEST(NowPlayingText, FirstLineInTheTemplateCutToTheField) {
  const RadioTextCase cases[] = {
      {"first line only", "Artist - Title\nsecond line\n", u"", u"Artist - Title"},
      {"blanks and CR removed", "  Padded\r\n", u"", u"Padded"},
      {"no line end", "No line end", u"", u"No line end"},
      {"template", "Song\n", u"Now playing: %s", u"Now playing: Song"},
      // Only %s is special: a printf-like template must not be read as one.
      {"printf-like template", "Song\n", u"%d %n %s %x %s%%", u"%d %n Song %x Song%%"},
      {"tab inside", "Tab\there\n", u"", u"Tab here"},
      {"UTF-8", "Caf\xC3\xA9\n", u"", u"Caf\u00E9"},
      {"byte order mark", "\xEF\xBB\xBFTitle\n", u"", u"Title"},
      {"NUL inside", std::string("A\0B", 3), u"", u"A B"},
      {"control in the template", "Song", u"On\tair: %s\x7f", u"On air: Song "},
      // A line that is no valid UTF-8 is Windows-1252 (what a playout on Windows writes).
      {"Windows-1252", "Caf\xE9 cr\xE8me \x80 \x93x\x94\n", u"", u"Caf\u00E9 cr\u00E8me \u20AC \u201Cx\u201D"},
      {"invalid UTF-8", "\xFF\xFESong\xC0\xAF\n", u"", u"\u00FF\u00FESong\u00C0\u00AF"},
      {"encoded surrogate", "a\xED\xA0\x80z", u"", u"a\u00ED\u00A0\u20ACz"},
      {"sequence broken off", "Caf\xC3", u"", u"Caf\u00C3"},
      {"only the first line decides", "Caf\xC3\xA9\nCaf\xE9", u"", u"Caf\u00E9"},
      {"Windows-1252 after a byte order mark", "\xEF\xBB\xBF\xC0 la", u"", u"\u00C0 la"},
      {"lone surrogate in the template", "S", u"\xD800%s\xDC00", u"\uFFFDS\uFFFD"},
      // Cut to the field's 64 units; a surrogate pair is never split.
      {"long title", std::string(80, 'x') + "\n", u"> %s", u"> " + Units(62, u'x')},
      {"pair ends at 64", std::string(62, 'x') + kGrinUtf8 + "y", u"", Units(62, u'x') + kGrin},
      {"pair at 63 and 64", std::string(63, 'x') + kGrinUtf8 + "\n", u"", Units(63, u'x')},
      {"pair at 63 and 64 in the template", "T", Units(63, u'p') + kGrin + u"%s", Units(63, u'p')},
      {"template longer than the field", "Song", Units(70, u'T') + u"%s", Units(64, u'T')},
      // A blank title gives no text at all, whatever the template: the RT stays.
      {"empty file", "", u"Now: %s", u""},
      {"NULs", std::string(300, '\0'), u"", u""},
      {"NULs with a template", std::string(5, '\0') + "\n", u"Now: %s", u""},
      {"controls and blanks", "\x01\x1F \x7F\t\xC2\x85\xC2\xA0\xE3\x80\x80\r\n", u"%s", u""},
      {"blank first line", "\nSecond\n", u"", u""},
  };
  for (const RadioTextCase& c : cases) {
    EXPECT_EQ(np::RadioText(c.content, c.pattern), c.want) << c.name;
  }
}

TEST(NowPlayingText, TemplateThatCanShowNoTitleIsNamed) {
  struct Case {
    std::u16string pattern;
    const char* problemPart;  // nullptr: no problem
  };
  const Case cases[] = {
      {u"", nullptr},
      {u"%s", nullptr},
      {u"Now playing: %s", nullptr},
      {Units(63, u'T') + u"%s", nullptr},
      {Units(31, u'T') + u"%s" + Units(32, u'T') + u"%s", nullptr},
      {u"Now playing", "has no %s"},
      {Units(64, u'T') + u"%s", "takes 64 characters besides %s"},
      {u"%s" + Units(64, u'T'), "takes 64 characters"},
      {Units(32, u'T') + u"%s" + Units(32, u'T'), "no room for the title"},
      {Units(62, u'T') + kGrin + u"%s", "takes 64 characters"},
  };
  for (const Case& c : cases) {
    const std::string problem = np::TemplateProblem(c.pattern);
    if (c.problemPart == nullptr) {
      EXPECT_EQ(problem, "") << c.pattern.size();
    } else {
      EXPECT_NE(problem.find(c.problemPart), std::string::npos) << problem;
    }
  }
}

}  // namespace
