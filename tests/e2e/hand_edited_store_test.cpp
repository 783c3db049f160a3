// The real program file of this build started on settings files that a person edited by hand or
// that are damaged: the first activation drives the card from every value that can be read, a
// value that cannot be read or written ends the activation where it is needed, and the run leaves
// every byte of the file as it was, but for the values it writes itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/runner/program_run.hpp"
#include "ui/settings/ini_text.hpp"

namespace skyfon::e2e {
namespace {

using namespace std::string_literals;

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr milliseconds kStartBound{60000};
constexpr milliseconds kExitBound{30000};

const Lines kOpen = {"data 04", "data 0C", "dir 2F"};
const Lines kPowerOff = {"dir 2E", "i2c C0 06 D2 C0 00"};



struct HandEdited {
  const char* name;
  std::string file;
  Lines activation;  // the card's trace once the first activation has ended (or stopped)
  Lines atClose;     // what closing the window adds
  // The values afterwards; nullopt: a value that is not a text. Names not listed: absent.
  std::map<std::string, std::optional<std::string>> stored;
  std::optional<std::string> fileAfter;  // the whole file afterwards; nullopt: as it was
};
void PrintTo(const HandEdited& c, std::ostream* os) { *os << c.name; }

class HandEditedStore : public ::testing::TestWithParam<HandEdited> {
 protected:
  std::string ConfigHome() const { return dir_.File("config"); }
  std::string SettingsPath() const { return ConfigHome() + "/Velmora/Skyfon ULTRA.ini"; }

  TempDir dir_;
};

TEST_P(HandEditedStore, ActivationUsesWhatIsReadableAndTheFileKeepsEveryLine) {
  const HandEdited& c = GetParam();
  fs::create_directories(fs::path(SettingsPath()).parent_path());
  std::ofstream(SettingsPath(), std::ios::binary) << c.file;

  const std::string trace = dir_.File("card-trace.txt");
  const std::string log = dir_.File("program.log");
  Program program(SKYFON_PROGRAM_FILE,
                  EnvChanges{{"QT_QPA_PLATFORM", "offscreen"},
                             {"SKYFON_DRIVER", "sim"},
                             {"SKYFON_SIM_CARD", "io"},
                             {"SKYFON_SIM_TRACE", trace},
                             {"XDG_CONFIG_HOME", ConfigHome()}},
                  log);
  TraceFile card(trace);
  ASSERT_TRUE(card.WaitForLines(c.activation.size(), program, kStartBound))
      << Numbered(card.Lines()) << ReadWholeFile(log);
  // A failure shows its box and holds the activation there; the close request answers it.
  ASSERT_TRUE(program.Send(SIGTERM)) << ReadWholeFile(log);
  const auto status = program.WaitForExit(kExitBound);
  ASSERT_TRUE(status && status->exited && status->code == 0)
      << (status ? status->Describe() : "still running") << ReadWholeFile(log);

  EXPECT_EQ(card.Lines(), Join({c.activation, c.atClose})) << Numbered(card.Lines());

  const std::string after = ReadWholeFile(SettingsPath());
  std::map<std::string, std::optional<std::string>> stored;
  for (const char* name : {"Freq", "PowerOn", "Power", "PS", "RT", "Color", "EndColor", "Stereo",
                           "Rds", "ShutDownAtExit", "PTY", "PIC", "PIA", "PIP", "TP", "MS",
                           "MoveToTray"}) {
    const settings::ini::Stored s = settings::ini::Lookup(after, "v2.0", name);
    if (s.kind == settings::ini::Stored::Kind::Text) stored[name] = s.text;
    if (s.kind == settings::ini::Stored::Kind::NotText) stored[name] = std::nullopt;
  }
  EXPECT_EQ(stored, c.stored) << after.substr(0, 2000);
  // Byte for byte: nothing the run did not write itself is rewritten, or lost.
  EXPECT_TRUE(after == c.fileAfter.value_or(c.file)) << after.substr(0, 2000);
  EXPECT_EQ(ReadWholeFile(SettingsPath() + ".new"), "") << "a temporary file was left";
}

std::vector<HandEdited> Cases() {
  const std::string longLine(300 * 1024, 'x');
  std::string oversized = "[v2.0]\nFreq=95.000MHz\nPowerOn=Yes\nPower=5\n";
  while (oversized.size() <= (1u << 20)) oversized += "; " + std::string(1022, '-') + "\n";
  return {
      // A quote left open: the other values drive the card (the transmitter on, at 101.5 MHz
      // with level 7), and PS reads as typed.
      {"QuoteLeftOpen",
       "[v2.0]\nPS=\"STATION\nPower=7\nFreq=101.500MHz\nPowerOn=Yes\n",
       Join({kOpen,
             {"dir 2F", "data 2F", "i2c C0 07 D0 C0 00", "i2c C0 07 EE C0 07",  // Power LED
              "dir 2F", "data 2F", "i2c C0 07 EE C0 00", "i2c C0 07 EE C0 07",  // PowerOn, tuning
              "i2c C0 07 EE C0 07",                                             // power bar
              "data 2D"}}),
       {},
       {{"PS", "\"STATION"}, {"Power", "7"}, {"Freq", "101.500MHz"}, {"PowerOn", "Yes"}},
       std::nullopt},
      // The group written into the key at the top level: Power reads 5 from the start.
      {"GroupInTheKey",
       "v2.0\\Power=5\n[v2.0]\nFreq=95.000MHz\nPowerOn=No\n",
       Join({kOpen, kPowerOff,
             {"i2c C0 06 D6 C0 05",   // 87.5 MHz with the stored level 5
              "i2c C0 07 6C C0 05",   // the power bar: 95 MHz with level 5
              "data 2D"}}),
       {},
       {{"Power", "5"}, {"Freq", "95.000MHz"}, {"PowerOn", "No"}},
       std::nullopt},
      // A comma typed into RT reads as text: the activation runs to its end, and the stored
      // "Shut down at exit" switches the transmitter off at close.
      {"CommaInRadiotext",
       "[v2.0]\nFreq=100.000MHz\nPowerOn=Yes\nPower=9\nRT=Hello, world\nShutDownAtExit=Yes\n",
       Join({kOpen,
             {"dir 2F", "data 2F", "i2c C0 07 D0 C0 00", "i2c C0 07 D0 C0 09",
              "dir 2F", "data 2F", "i2c C0 07 D0 C0 00", "i2c C0 07 D0 C0 09",
              "i2c C0 07 D0 C0 09", "data 2D"}}),
       kPowerOff,
       {{"Freq", "100.000MHz"}, {"PowerOn", "Yes"}, {"Power", "9"}, {"RT", "Hello, world"},
        {"ShutDownAtExit", "Yes"}},
       std::nullopt},
      // A stored object instead of a text: the first read of Power (the tuning of step 4) fails
      // with "Invalid data type for 'Power'" and ends the activation there: no stereo step. The
      // window puts the stored frequency back, so the file ends as it was.
      {"PowerStoredAsAnObject",
       "[v2.0]\nFreq=95.000MHz\nPower=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\a)\nStereo=Yes\n",
       Join({kOpen, kPowerOff}),
       {},
       {{"Freq", "95.000MHz"}, {"Power", std::nullopt}, {"Stereo", "Yes"}},
       std::nullopt},
      // Zero bytes, bytes that are not UTF-8, a long line, duplicates and odd sections around
      // the values: Power 7 from the last "[v2.0/]" section, PS "AIR" up to its zero.
      {"DamageAroundTheValues",
       "\0\xFF junk\n[v2.0]\nPower=1\n"s + longLine +
           "\n[x]\nPower=2\n[V2.0]\nPower=3\n[v2.0/]\nPower=7\nPS=AIR\\0junk\n"
           "Freq=99.000MHz\nPowerOn=No\n\x80\x81=\xFF\n",
       Join({kOpen, kPowerOff,
             {"i2c C0 06 D6 C0 07",  // 87.5 MHz with level 7
              "i2c C0 07 BC C0 07",  // the power bar: 99 MHz with level 7
              "data 2D"}}),
       {},
       {{"Power", "7"}, {"PS", "AIR"}, {"Freq", "99.000MHz"}, {"PowerOn", "No"}},
       std::nullopt},
      // A file beyond the size bound reads as no settings, and the first write (Freq, by the
      // tuning of step 4) fails with "Failed to set data for 'Freq'": the card is still tuned to
      // the 87.5 MHz the display shows (level 0, as with no settings), then the failure ends the
      // activation; the file stays as it was.
      {"FileBeyondTheSizeBound",
       oversized,
       Join({kOpen, kPowerOff, {"i2c C0 06 D6 C0 00"}}),
       {},
       {{"Freq", "95.000MHz"}, {"PowerOn", "Yes"}, {"Power", "5"}},
       std::nullopt},
  };
}

std::string CaseName(const ::testing::TestParamInfo<HandEdited>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(E2e, HandEditedStore, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace skyfon::e2e
