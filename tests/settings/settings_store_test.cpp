// The settings store's behaviour, the same on every platform: each test on an empty store.
#include "ui/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/settings/store_sandbox.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/text_formats.hpp"

namespace skyfon::settings {
namespace {

class Store : public ::testing::Test {
 protected:
  testing::StoreSandbox sandbox_;
};

struct Stored {
  const char* name;
  std::string value;
};

// Every setting in the form its handler writes, including the texts that are hardest to keep
// exactly (INI and registry both: separators, quotes, escapes, leading '@', blanks).
std::vector<Stored> EverySetting() {
  return {
      {key::Freq, "100.000MHz"},
      {key::PowerOn, "Yes"},
      {key::Power, "7"},
      {key::PS, "  RADIO "},
      {key::RT, "Café \"Ünï\"; #1, a=b \\ [v2.0] @Variant(x) \t tab"},
      {key::Color, "clNavy"},
      {key::EndColor, "$00123456"},
      {key::Stereo, "No"},
      {key::Rds, "Yes"},
      {key::ShutDownAtExit, "Yes"},
      {key::PTY, "31"},
      {key::PIC, "-1"},
      {key::PIA, "15"},
      {key::PIP, "255"},
      {key::TP, "0"},
      {key::MS, "1"},
      {key::MoveToTray, "No"},
  };
}

TEST_F(Store, EverySettingReadsBackExactlyAsWritten) {
  for (const auto& s : EverySetting()) WriteSetting(s.name, kSection, s.value);
  for (const auto& s : EverySetting()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(ReadSetting(s.name, "fallback"), s.value);
  }
}

TEST_F(Store, TextsThatLookSpecialAreKeptAsText) {
  const std::vector<std::string> texts = {
      "",          "empty ",         "@",         "@@x",      "@ByteArray(abc)",
      "a, b, c",   "\"quoted\"",     "'single'",  ";comment", "#comment",
      "key=value", "trailing\\",     "\\n\\t",    "   ",      std::string(300, 'x'),
      "x\ny",      "percent%20sign", "[section]", "Yes",      "-2147483648"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    WriteSetting(key::RT, kSection, text);
    EXPECT_EQ(ReadSetting(key::RT, ""), text);
  }
}

TEST_F(Store, LaterWriteReplacesEarlierOne) {
  WriteSetting(key::Power, kSection, "7");
  WriteSetting(key::Power, kSection, "15");
  EXPECT_EQ(ReadSetting(key::Power, "0"), "15");
  EXPECT_EQ(StrToInt(ReadSetting(key::Power, "0")), 15);
}

TEST_F(Store, AbsentReadsEmptyWhateverTheFallback) {
  for (const char* fallback : {"", "100.000MHz", "News", "empty", "R1"}) {
    SCOPED_TRACE(fallback);
    EXPECT_EQ(ReadSetting(key::Freq, fallback), "empty");  // no store at all
  }
  WriteSetting(key::Power, kSection, "7");
  for (const char* fallback : {"", "2", "News"}) {
    SCOPED_TRACE(fallback);
    EXPECT_EQ(ReadSetting(key::PTY, fallback), "empty");  // store present, value absent
  }
}

TEST_F(Store, OnlyTheFixedSectionIsRead) {
  WriteSetting(key::Power, "v1.0", "3");
  EXPECT_EQ(ReadSetting(key::Power, "2"), "empty");
  WriteSetting(key::Power, kSection, "4");
  EXPECT_EQ(ReadSetting(key::Power, "2"), "4");
}

TEST_F(Store, TextEndsAtItsFirstZeroCharacter) {
  WriteSetting(key::PS, kSection, std::string("AIR\0WAVES", 9));
  EXPECT_EQ(ReadSetting(key::PS, ""), "AIR");
}

TEST_F(Store, FlagsInOtherLetterCasesReadAsOff) {
  for (const char* flag : {"yes", "YES", "yEs", "Yes ", "No"}) {
    SCOPED_TRACE(flag);
    WriteSetting(key::Stereo, kSection, flag);
    EXPECT_EQ(ReadSetting(key::Stereo, "No"), flag);
    EXPECT_FALSE(IsYes(ReadSetting(key::Stereo, "No")));
  }
  WriteSetting(key::Stereo, kSection, "Yes");
  EXPECT_TRUE(IsYes(ReadSetting(key::Stereo, "No")));
}

TEST_F(Store, ComboBoxWithNoSelectionStoresMinusOne) {
  WriteSetting(key::PIP, kSection, IntToStr(-1));
  EXPECT_EQ(StrToInt(ReadSetting(key::PIP, "1")), -1);
}

TEST_F(Store, ColourIdentifiersAndNumbersReadBackAsTheirColour) {
  for (const auto& c : StandardColors()) {
    SCOPED_TRACE(c.ident);
    WriteSetting(key::Color, kSection, ColorToString(c.color));
    EXPECT_EQ(ReadSetting(key::Color, "clRed"), c.ident);
    EXPECT_EQ(StringToColor(ReadSetting(key::Color, "clRed")), c.color);
  }
}

TEST_F(Store, FirstRunValueOnlyWhenNothingIsStored) {
  EXPECT_EQ(ReadSettingOr(key::Power, first_run::PowerActivation), "2");
  EXPECT_EQ(ReadSettingOr(key::PTY, first_run::PTY), "1");
  WriteSetting(key::Power, kSection, "9");
  EXPECT_EQ(ReadSettingOr(key::Power, first_run::PowerActivation), "9");
  // A stored text that does not convert is handed on as it is; its conversion fails.
  WriteSetting(key::PTY, kSection, "News");
  EXPECT_EQ(ReadSettingOr(key::PTY, first_run::PTY), "News");
  EXPECT_THROW(StrToInt(ReadSettingOr(key::PTY, first_run::PTY)), ConvertError);
  EXPECT_EQ(ReadSetting(key::MS, first_run::MS), "empty");
}

TEST(FirstRun, EveryValueConvertsTheWayItsCallerReadsIt) {
  for (const char* number :
       {first_run::PowerActivation, first_run::PowerTuning, first_run::PTY, first_run::PIC,
        first_run::PIA, first_run::PIP, first_run::TP, first_run::MS}) {
    SCOPED_TRACE(number);
    EXPECT_NO_THROW(StrToInt(number));
  }
  EXPECT_EQ(StringToColor(first_run::Color), StringToColor("clRed"));
  EXPECT_EQ(StringToColor(first_run::EndColor), StringToColor("clBlack"));
  for (const char* flag : {first_run::PowerOn, first_run::Stereo, first_run::Rds,
                           first_run::ShutDownAtExit, first_run::MoveToTray})
    EXPECT_FALSE(IsYes(flag));
  EXPECT_LE(std::string(first_run::PS).size(), 8u);
  EXPECT_LE(std::string(first_run::RT).size(), 64u);
}

TEST_F(Store, AutostartOnNamesTheRunningProgramAndOffRemovesIt) {
  EXPECT_EQ(ReadAutostart(), "empty");
  const std::string self = RunningProgramPath();
  EXPECT_FALSE(self.empty());
  SetAutostart(true);
  EXPECT_EQ(ReadAutostart(), self);
  SetAutostart(true);  // on again: still the one entry
  EXPECT_EQ(ReadAutostart(), self);
  SetAutostart(false);
  EXPECT_EQ(ReadAutostart(), "empty");
  EXPECT_NO_THROW(SetAutostart(false));  // off twice is harmless
  EXPECT_EQ(ReadAutostart(), "empty");
}

TEST_F(Store, AutostartIsApartFromTheSettings) {
  WriteSetting(key::Power, kSection, "5");
  SetAutostart(true);
  SetAutostart(false);
  EXPECT_EQ(ReadSetting(key::Power, "0"), "5");
  EXPECT_EQ(ReadSetting(kAutostartName, ""), "empty");
}

}  // namespace
}  // namespace skyfon::settings
