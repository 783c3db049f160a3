// What of a title from the now-playing file or a media player goes on air: near letters for those
// the card's character set lacks, nothing for the rest, the gaps tidied; never '?'.
#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <string>

#include "ui/main/carried_text.hpp"
#include "ui/main/now_playing_text.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/main/windows1252.hpp"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace skyfon::text {
namespace {

// The set of western Windows, in which the encoder gets its texts outside Windows.
bool Windows1252(char32_t c) {
  const std::u16string one = OneCharacter(c).toStdU16String();
  return ansi::DecodeWindows1252(ansi::EncodeWindows1252(one)) == one;
}
// A set without any accented letter, ligature or typeset sign.
bool Ascii(char32_t c) { return c >= 0x20 && c < 0x7F; }

struct TitleCase {
  const char* name;
  const char16_t* title;
  const char16_t* want;  // empty: nothing readable left (the RT stays)
};

TEST(CarriedTitle, LacksBecomeNearLettersOrAreLeftOutWithTheirGapsInWindows1252) {
  const TitleCase cases[] = {
      // What the set carries is kept exactly.
      {"accents and signs", u"Caf\u00E9 cr\u00E8me \u00E0 5 \u20AC \u2013 M\u00F6tley Cr\u00FCe",
       u"Caf\u00E9 cr\u00E8me \u00E0 5 \u20AC \u2013 M\u00F6tley Cr\u00FCe"},
      {"ligatures the set has", u"\u0152uvre \u0153 \u00C6 Stra\u00DFe \u00D8",
       u"\u0152uvre \u0153 \u00C6 Stra\u00DFe \u00D8"},
      {"a title of the set's own question marks", u"Who? - What?", u"Who? - What?"},
      {"marks written apart, composed", u"Cafe\u0301", u"Caf\u00E9"},
      // The letter without the marks the set lacks, or with those it has.
      {"Polish", u"\u0141\u00F3d\u017A", u"L\u00F3dz"},
      {"Czech", u"Dvo\u0159\u00E1k", u"Dvor\u00E1k"},
      {"Serbian Latin", u"\u0110or\u0111e Balasevi\u0107", u"Dorde Balasevic"},
      {"Vietnamese keeps the circumflex", u"Nguy\u1EC5n", u"Nguy\u00EAn"},
      {"Maltese", u"\u0126al Saflieni", u"Hal Saflieni"},
      {"pinyin keeps the diaeresis", u"l\u01DC", u"l\u00FC"},
      {"compatibility forms", u"\uFB01ne \uFF26\uFF55\uFF4C\uFF4C \u2460", u"fine Full 1"},
      // Nothing near: left out, with what it leaves behind.
      {"CJK artist", u"\u5742\u672C\u9F8D\u4E00 - Merry Christmas Mr. Lawrence",
       u"Merry Christmas Mr. Lawrence"},
      {"CJK title", u"Queen - \u6771\u4EAC", u"Queen"},
      {"one of two artists", u"Adele, \u5B87\u591A\u7530\u30D2\u30AB\u30EB - Song", u"Adele - Song"},
      {"middle field", u"A - \u266A - B", u"A - B"},
      {"emoji between words", u"Happy \U0001F600 Song", u"Happy Song"},
      {"emoji with its selector and joiner",
       u"Love \u2764\uFE0F\u200D\U0001F525 Story", u"Love Story"},
      {"notes around", u"\u266A Intro \u266A", u"Intro"},
      {"brackets left empty", u"Song (\u30E9\u30A4\u30D6) [\u266A]", u"Song"},
      {"brackets with something left", u"Song (Live \u6771\u4EAC)", u"Song (Live)"},
      {"before punctuation", u"Thank you \u611B!", u"Thank you!"},
      {"a slash inside a name stays", u"AC/DC - \u96F7", u"AC/DC"},
      {"Greek, nothing near", u"Song \u0395\u03BB\u03BB\u03AC\u03B4\u03B1", u"Song"},
      // Nothing readable left.
      {"all CJK", u"\u5742\u672C\u9F8D\u4E00 - \u6226\u5834", u""},
      {"one emoji", u"\U0001F600", u""},
      {"punctuation left", u"\u30A2\u30EA\u30AC\u30C8\u30A6!", u""},
      {"notes and a dash", u"\u266A - \u266A", u""},
      {"a noncharacter", u"\uFFFF", u""},
      // A zero-width no-break space is no character of the set, wherever it stands.
      {"zero-width no-break spaces", u"\uFEFF\u2000Song\uFEFF \uFEFF", u"Song"},
  };
  for (const TitleCase& c : cases) {
    const QString got = CarriedTitle(QString::fromStdU16String(c.title), Windows1252);
    EXPECT_EQ(got, QString::fromStdU16String(c.want)) << c.name;
    for (const char32_t ch : got.toStdU32String()) EXPECT_TRUE(Windows1252(ch)) << c.name;
  }
}

TEST(CarriedTitle, WhereTheSetLacksTheLigaturesTheyAreWrittenOut) {
  const TitleCase cases[] = {
      {"ligatures", u"\u0152uvre \u0153 \u00C6sir Stra\u00DFe \u1E9E", u"OEuvre oe AEsir Strasse SS"},
      {"letters without a decomposition", u"\u00D8ya \u00F8 \u0141 \u0111 \u00DEor \u0131",
       u"Oya o L d Thor i"},
      {"accents", u"Cr\u00E8me br\u00FBl\u00E9e", u"Creme brulee"},
      {"typeset quotes and dashes", u"\u00ABLa\u00BB \u2013 \u201CIt\u2019s\u201D \u2014 \u2026",
       u"\"La\" - \"It's\" - ..."},
      {"euro", u"5 \u20AC", u"5 EUR"},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(CarriedTitle(QString::fromStdU16String(c.title), Ascii),
              QString::fromStdU16String(c.want))
        << c.name;
  }
}

// The encoder's own set (Windows-1252 here, the ANSI code page in use on Windows): nothing the
// card would get as '?', and what it carries untouched.
TEST(CarriedTitle, OnAirWithTheEncodersSetNeverHoldsWhatItLacks) {
  const char16_t* const titles[] = {
      u"\u5742\u672C\u9F8D\u4E00 - Merry Christmas", u"M\u00FCller \u00E9t\u00E9 \u20AC \u0153",
      u"\u0141\u00F3d\u017A \u0111 \u00F8", u"Happy \U0001F600 \u266A Song",
      u"\uFEFF \u5742 Song\uFEFF",
  };
  for (const char16_t* title : titles) {
    const std::u16string got = TitleOnAir(title);
    EXPECT_FALSE(got.empty());
    for (const char32_t ch : QString::fromStdU16String(got).toStdU32String()) {
      EXPECT_TRUE(EncoderCarries(ch)) << QString::fromStdU16String(got).toStdString();
    }
    const QString text = QString::fromStdU16String(title);
    if (FromEncoder(ToEncoder(text)) == text) {
      EXPECT_EQ(got, title);
    }
  }
#ifndef _WIN32
  EXPECT_EQ(TitleOnAir(u"M\u00FCller \u00E9t\u00E9 \u20AC \u0153"), u"M\u00FCller \u00E9t\u00E9 \u20AC \u0153");
#endif
}

// The radiotext of a file: the title made carried before it goes into the template and is cut,
// so that a title that loses everything leaves the RT as it is, and the cut counts what goes on
// air.
TEST(CarriedTitle, FileRadiotextTakesTheTitleOnAirBeforeTemplateAndCut) {
  namespace np = skyfon::now_playing;
  const auto onAir = [](std::u16string_view title) {
    return CarriedTitle(QString::fromStdU16String(std::u16string(title)), Windows1252)
        .toStdU16String();
  };
  EXPECT_EQ(np::RadioText("\xE5\x9D\x82\xE6\x9C\xAC - Song\n", u"On air: %s",
                          np::kRadioTextUnits, onAir),
            u"On air: Song");
  EXPECT_EQ(np::RadioText("\xF0\x9F\x98\x80\n", u"On air: %s", np::kRadioTextUnits, onAir), u"");
  // 40 CJK characters and then the words: all of the words fit.
  std::string title;
  for (int i = 0; i < 40; ++i) title += "\xE6\x9D\xB1";
  title += " " + std::string(60, 'x');
  EXPECT_EQ(np::RadioText(title, u"", np::kRadioTextUnits, onAir), std::u16string(60, u'x'));
  // A file in Windows-1252 is read as such, and kept.
  EXPECT_EQ(np::RadioText("Caf\xE9 cr\xE8me\n", u"", np::kRadioTextUnits, onAir), u"Caf\u00E9 cr\u00E8me");
}

}  // namespace
}  // namespace skyfon::text
