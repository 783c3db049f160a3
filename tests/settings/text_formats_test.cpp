// Flags, integers and colours as stored texts.
#include "ui/settings/text_formats.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace skyfon::settings {
namespace {

TEST(Flags, OnlyTheExactYesIsOn) {
  EXPECT_TRUE(IsYes("Yes"));
  for (const char* off : {"No", "yes", "YES", "yES", "Yes ", " Yes", "empty", "", "1", "true"}) {
    SCOPED_TRACE(off);
    EXPECT_FALSE(IsYes(off));
  }
  EXPECT_STREQ(YesNo(true), "Yes");
  EXPECT_STREQ(YesNo(false), "No");
}

TEST(IntToStr, DecimalWithMinusAndNoLeadingZeros) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(7), "7");
  EXPECT_EQ(IntToStr(-1), "-1");
  EXPECT_EQ(IntToStr(255), "255");
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
}

struct IntCase {
  const char* text;
  int value;
};

class StrToIntValid : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntValid, Converts) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Table, StrToIntValid,
    ::testing::Values(IntCase{"0", 0}, IntCase{"7", 7}, IntCase{"-1", -1}, IntCase{"+15", 15},
                      IntCase{"007", 7}, IntCase{"   42", 42}, IntCase{" -3", -3},
                      IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", -2147483647 - 1},
                      IntCase{"00000000000000000031", 31}, IntCase{"$1F", 31}, IntCase{"$1f", 31},
                      IntCase{"-$10", -16}, IntCase{"$0000FF", 255}, IntCase{"$FFFFFFFF", -1},
                      IntCase{"$80000000", -2147483647 - 1}, IntCase{"$00000000000A", 10},
                      IntCase{"0x1F", 31}, IntCase{"x1F", 31}));

class StrToIntInvalid : public ::testing::TestWithParam<const char*> {};

TEST_P(StrToIntInvalid, FailsNamingTheText) {
  const std::string text = GetParam();
  try {
    const int value = StrToInt(text);
    ADD_FAILURE() << "converted to " << value;
  } catch (const ConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StrToIntInvalid,
                         ::testing::Values("empty", "", " ", "-", "+", "$", "-$", "1 ", "12a",
                                           "1.5", "News", "R1", "--1", "+-1", "- 1", "\t1",
                                           "2147483648", "-2147483649", "99999999999999999999",
                                           "$100000000", "$FFFFFFFFF", "$G", "0x", "1e3", "clRed"));

TEST(Colors, SixteenStandardColoursInColourBoxOrder) {
  struct Expected {
    const char* ident;
    unsigned r, g, b;
  };
  const Expected expected[16] = {
      {"clBlack", 0, 0, 0},      {"clMaroon", 128, 0, 0},    {"clGreen", 0, 128, 0},
      {"clOlive", 128, 128, 0},  {"clNavy", 0, 0, 128},      {"clPurple", 128, 0, 128},
      {"clTeal", 0, 128, 128},   {"clGray", 128, 128, 128},  {"clSilver", 192, 192, 192},
      {"clRed", 255, 0, 0},      {"clLime", 0, 255, 0},      {"clYellow", 255, 255, 0},
      {"clBlue", 0, 0, 255},     {"clFuchsia", 255, 0, 255}, {"clAqua", 0, 255, 255},
      {"clWhite", 255, 255, 255}};
  const auto& colors = StandardColors();
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(expected[i].ident);
    const TColor rgb = expected[i].r | expected[i].g << 8 | expected[i].b << 16;
    EXPECT_STREQ(colors[i].ident, expected[i].ident);
    EXPECT_EQ(colors[i].color, rgb);
    EXPECT_EQ(StringToColor(expected[i].ident), rgb);
    EXPECT_EQ(ColorToString(rgb), expected[i].ident);
  }
}

TEST(Colors, EveryNamedColourRoundTripsAndNamesAreDistinct) {
  // Identifiers beyond the 16 (system colours and friends) also convert both ways, and no two
  // identifiers share a value (ColorToString must give back the name that was stored).
  const char* more[] = {"clMoneyGreen", "clSkyBlue",   "clCream",      "clMedGray",
                        "clNone",       "clDefault",   "clBtnFace",    "clWindow",
                        "clWindowText", "clHighlight", "cl3DDkShadow", "clMenuBar"};
  std::set<TColor> seen;
  for (const char* ident : more) {
    SCOPED_TRACE(ident);
    const TColor c = StringToColor(ident);
    EXPECT_EQ(ColorToString(c), ident);
    EXPECT_TRUE(seen.insert(c).second);
  }
  EXPECT_EQ(StringToColor("clBtnFace"), 0x8000000Fu);
  EXPECT_EQ(StringToColor("clNone"), 0x1FFFFFFFu);
}

TEST(Colors, IdentifiersIgnoreLetterCase) {
  EXPECT_EQ(StringToColor("clred"), 0x0000FFu);
  EXPECT_EQ(StringToColor("CLNAVY"), 0x800000u);
}

TEST(Colors, NumbersAreRedLowestByte) {
  EXPECT_EQ(StringToColor("$0000FF"), StringToColor("clRed"));
  EXPECT_EQ(StringToColor("$FF0000"), StringToColor("clBlue"));
  EXPECT_EQ(StringToColor("255"), StringToColor("clRed"));
  EXPECT_EQ(StringToColor("16711680"), StringToColor("clBlue"));
  EXPECT_EQ(StringToColor("0"), StringToColor("clBlack"));
  EXPECT_EQ(StringToColor("-1"), 0xFFFFFFFFu);
}

TEST(Colors, UnnamedColourIsEightHexDigits) {
  EXPECT_EQ(ColorToString(0x00123456u), "$00123456");
  EXPECT_EQ(ColorToString(0x000000FEu), "$000000FE");
  EXPECT_EQ(StringToColor(ColorToString(0x00ABCDEFu)), 0x00ABCDEFu);
  EXPECT_EQ(StringToColor(ColorToString(0xFFFFFFFFu)), 0xFFFFFFFFu);
}

TEST(Colors, JunkFailsWithTheIntegerMessage) {
  for (const char* junk : {"empty", "", "red", "clRedd", "cl Red", "#FF0000", "$0000FF "}) {
    SCOPED_TRACE(junk);
    try {
      StringToColor(junk);
      ADD_FAILURE() << "accepted";
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + junk + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace skyfon::settings
