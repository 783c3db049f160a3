// The card object: open and close, tuning, power and stereo, as the simulated card sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/transmitter/card_fixture.hpp"

namespace skyfon::testing_support {
namespace {

using namespace skyfon::I2C;

// Drives the card object through open, tuning, power, stereo and close, and compares what the
// simulated card received with the module state the calls left behind. Open puts the lines in
// their idle state and sets the shared AuxShadow and TunedFrequency; the later calls build their
// register writes from that shadow. Tuning, power-on and power-off each send one five-byte frame,
// while stereo and mono write only the data register. The failure tests show the same calls still
// updating the module state and spending their delays with no card behind them. The last fixtures
// repeat the work on memory-mapped registers and through a trace file.
class CardObjectTest : public CardTest {};

TEST_F(CardObjectTest, OpenLeavesShadowAheadOfTheDataRegister) {
  ASSERT_TRUE(card_.Open());
  EXPECT_TRUE(card_.IsOpen());
  EXPECT_EQ(card_.LastError(), "");
  // SDA then SCL raised in the data register, then the direction register.
  ASSERT_EQ(Bus().Writes().size(), 3u);
  // Both lines are set high in the data register before the direction write makes them outputs.
  // With the direction first, the pins would drive whatever the data register held, and the bus
  // could see a false edge.
  EXPECT_EQ(Bus().Writes()[0].offset, 3u);
  EXPECT_EQ(Bus().Writes()[0].value, 0x04);
  EXPECT_EQ(Bus().Writes()[1].offset, 3u);
  EXPECT_EQ(Bus().Writes()[1].value, 0x0C);
  EXPECT_EQ(Bus().Writes()[2].offset, 2u);
  EXPECT_EQ(Bus().Writes()[2].value, 0x2F);
  EXPECT_EQ(Bus().LastData(), 0x0C);
  EXPECT_EQ(Bus().LastDirection(), 0x2F);
  EXPECT_FALSE(Bus().PowerStageOn());  // pin 0 an output, still driven low
  // The shadow already holds bits 0, 1 and 5, which the data register at 0x0C does not have yet.
  // Code that compares against the shadow alone would therefore think these bits were already
  // written.
  EXPECT_EQ(AuxShadow, 0x2F);
  EXPECT_EQ(TunedFrequency, 100000);
  EXPECT_TRUE(Bus().Frames().empty());  // no tuning, no power, no stereo
  EXPECT_EQ(Units(), 0u);

  // The next data write carries the shadow's power, stereo and pin 5 bits.
  Bus().ClearRecorded();
  // Clears only bit 2 of the shadow: 0x2F becomes 0x2B, so bits 0, 1 and 5 reach the card along
  // with the SDA change.
  SdaLow();
  EXPECT_EQ(Bus().WritesTo(3), Bytes{0x2B});
}

// One tuning request and its result. The frame is 0xC0, the divider's high and low bytes, 0xC0,
// then the level; the divider counts 50 kHz steps, so 87500 / 50 = 1750 = 0x06D6.
struct TuneCase {
  std::uint32_t kHz;
  int level;  // as the caller holds it; the card takes its low 8 bits
  Bytes frame;
  // The frequency after clamping and rounding, which is divider times 50, not the frequency asked
  // for.
  std::int32_t tuned;
};

class SetFrequency : public CardTest, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(SetFrequency, SendsDividerAndLevelAndKeepsTheTunedFrequency) {
  const TuneCase& c = GetParam();
  OpenAndClear();
  card_.SetFrequency(c.kHz, c.level);  // the caller's int, as the window holds the level
  EXPECT_EQ(Bus().FrameBytes(), std::vector<Bytes>{c.frame});
  EXPECT_EQ(TunedFrequency, c.tuned);
  // The 221 delays add up as 3 for the start, 5 x 43 for the bytes, 2 for the stop and 1 more.
  EXPECT_EQ(Units(), 221u);
  EXPECT_EQ(Bus().Synthesizer().TunedKHz(), static_cast<std::uint32_t>(c.tuned));
  EXPECT_EQ(Bus().Synthesizer().PortByte(), c.frame[4]);
  EXPECT_EQ(Bus().DirectionWrites(), 0u);
  EXPECT_FALSE(Bus().InTransaction());
}

// Requests are clamped to 86000..108000 kHz and then rounded down to a 50 kHz step: 100049 / 50
// gives 2000 = 0x07D0, so 100000 is kept. The largest 32-bit value must end at the upper limit;
// treated as a signed number it would be -1 and end at the lower one. Level 0x10F loses its high
// bits and goes out as 0x0F.
INSTANTIATE_TEST_SUITE_P(
    Frequencies, SetFrequency,
    ::testing::Values(TuneCase{100000, 5, {0xC0, 0x07, 0xD0, 0xC0, 0x05}, 100000},
                      TuneCase{87500, 9, {0xC0, 0x06, 0xD6, 0xC0, 0x09}, 87500},
                      TuneCase{100049, 7, {0xC0, 0x07, 0xD0, 0xC0, 0x07}, 100000},  // rounded down
                      TuneCase{108000, 1, {0xC0, 0x08, 0x70, 0xC0, 0x01}, 108000},
                      TuneCase{120000, 3, {0xC0, 0x08, 0x70, 0xC0, 0x03}, 108000},  // clamped
                      TuneCase{50000, 2, {0xC0, 0x06, 0xB8, 0xC0, 0x02}, 86000},    // clamped
                      TuneCase{0, 0, {0xC0, 0x06, 0xB8, 0xC0, 0x00}, 86000},
                      TuneCase{4294967295u, 4, {0xC0, 0x08, 0x70, 0xC0, 0x04}, 108000},
                      TuneCase{86049, 6, {0xC0, 0x06, 0xB8, 0xC0, 0x06}, 86000},
                      TuneCase{100000, 15, {0xC0, 0x07, 0xD0, 0xC0, 0x0F}, 100000},
                      TuneCase{100000, 256, {0xC0, 0x07, 0xD0, 0xC0, 0x00}, 100000},  // low 8 bits
                      TuneCase{100000, 0x10F, {0xC0, 0x07, 0xD0, 0xC0, 0x0F}, 100000}),
    [](const ::testing::TestParamInfo<TuneCase>& param) {
      // The level is part of the name because 100000 kHz occurs with several levels, and
      // GoogleTest needs a different name for each case.
      return std::to_string(param.param.kHz) + "kHz_level" + std::to_string(param.param.level);
    });

TEST_F(CardObjectTest, PowerOnAfterOpenTunesTheOpenFrequencyWithPortByteZero) {
  OpenAndClear();
  card_.PowerOn();
  EXPECT_EQ(Bus().FrameBytes(), (std::vector<Bytes>{{0xC0, 0x07, 0xD0, 0xC0, 0x00}}));
  // The 221 delays of one tuning frame plus 4 that belong to switching the power.
  EXPECT_EQ(Units(), 225u);
  // Direction first, then the data register with bit 0 set, before the frame.
  ASSERT_GE(Bus().Writes().size(), 2u);
  EXPECT_EQ(Bus().Writes()[0].offset, 2u);
  EXPECT_EQ(Bus().Writes()[0].value, 0x2F);
  EXPECT_EQ(Bus().Writes()[1].offset, 3u);
  EXPECT_EQ(Bus().Writes()[1].value, 0x2F);
  EXPECT_TRUE(Bus().PowerStageOn());
  EXPECT_EQ(TunedFrequency, 100000);
}

TEST_F(CardObjectTest, PowerOffParksTheSynthesizerAndPowerOnReturnsToTheTunedFrequency) {
  OpenAndClear();
  // Level 10 is there to show that power-on does not bring it back: the frame sent by PowerOn
  // below ends in 0x00. A caller that wants its level again has to call SetFrequency after
  // PowerOn.
  card_.SetFrequency(95000, 10);
  card_.PowerOn();
  ASSERT_TRUE(Bus().PowerStageOn());
  Bus().ClearRecorded();
  units_.reset();

  card_.PowerOff();
  // The parking divider 0x06D2 is 1746, or 87300 kHz. It goes to the synthesizer only;
  // TunedFrequency must stay at 95000, since PowerOn has no other source for the frequency to
  // return to.
  EXPECT_EQ(Bus().FrameBytes(), (std::vector<Bytes>{{0xC0, 0x06, 0xD2, 0xC0, 0x00}}));
  EXPECT_EQ(Units(), 225u);
  EXPECT_EQ(TunedFrequency, 95000);
  // Power goes off by turning pin 0 from an output into an input, 0x2F to 0x2E. The stage counts
  // as on only while the pin is an output and its data bit is high, so the data bit can stay set.
  EXPECT_EQ(Bus().LastDirection(), 0x2E);
  EXPECT_FALSE(Bus().PowerStageOn());
  EXPECT_EQ(Bus().WritesTo(2), Bytes{0x2E});
  EXPECT_EQ(AuxShadow & kPowerBit, kPowerBit);  // data bit 0 is never cleared
  EXPECT_EQ(Bus().Data() & 0x01, 0x01);

  card_.PowerOn();
  // The record was not cleared after PowerOff, so its parking frame comes first. The second
  // divider is 95000 / 50 = 1900 = 0x076C.
  EXPECT_EQ(Bus().FrameBytes(), (std::vector<Bytes>{{0xC0, 0x06, 0xD2, 0xC0, 0x00},
                                                    {0xC0, 0x07, 0x6C, 0xC0, 0x00}}));
  EXPECT_TRUE(Bus().PowerStageOn());
  EXPECT_EQ(Bus().Synthesizer().TunedKHz(), 95000u);
}

// PowerOff does not check whether the power is already off: each call repeats the direction write,
// the frame and the 225 delays, which gives 450 for two.
TEST_F(CardObjectTest, PowerOffTwiceSendsTheParkingWordTwice) {
  OpenAndClear();
  const std::int32_t shadowBit0 = AuxShadow & kPowerBit;
  card_.PowerOff();
  card_.PowerOff();
  const Bytes parking = {0xC0, 0x06, 0xD2, 0xC0, 0x00};
  EXPECT_EQ(Bus().FrameBytes(), (std::vector<Bytes>{parking, parking}));
  EXPECT_EQ(Bus().WritesTo(2), (Bytes{0x2E, 0x2E}));
  EXPECT_EQ(AuxShadow & kPowerBit, shadowBit0);
  EXPECT_EQ(Units(), 450u);
}

struct StereoCase {
  const char* name;
  std::vector<bool> calls;  // true: Stereo, false: Mono
  Bytes dataWrites;
  bool stereoAfter;
};

class StereoSwitch : public CardTest, public ::testing::WithParamInterface<StereoCase> {};

// Unlike SdaHigh and SdaLow, these calls write even when the shadow does not change. Right after
// Open the shadow already has the stereo bit while the register is still 0x0C, so skipping an
// unchanged value would leave that bit clear on the card. Mono clears bit 1, turning 0x2F into
// 0x2D.
TEST_P(StereoSwitch, WritesTheDataRegisterOnEveryCall) {
  const StereoCase& c = GetParam();
  OpenAndClear();
  for (bool stereo : c.calls) {
    if (stereo) {
      card_.Stereo();
    } else {
      card_.Mono();
    }
  }
  EXPECT_EQ(Bus().WritesTo(3), c.dataWrites);
  EXPECT_EQ(Bus().DirectionWrites(), 0u);
  EXPECT_EQ(Bus().StereoOn(), c.stereoAfter);
  EXPECT_TRUE(Bus().Frames().empty());
  EXPECT_EQ(Units(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StereoSwitch,
    ::testing::Values(StereoCase{"StereoTwice", {true, true}, {0x2F, 0x2F}, true},
                      StereoCase{"MonoTwice", {false, false}, {0x2D, 0x2D}, false},
                      StereoCase{"MonoThenStereo", {false, true}, {0x2D, 0x2F}, true}),
    [](const ::testing::TestParamInfo<StereoCase>& param) { return std::string(param.param.name); });

TEST_F(CardObjectTest, CloseGivesTheCardBackOnceAndLaterWritesReachNothing) {
  ASSERT_TRUE(card_.Open());
  EXPECT_EQ(driver_->LiveRegistrations(), 1u);
  card_.Close();
  EXPECT_FALSE(card_.IsOpen());
  EXPECT_EQ(driver_->LiveRegistrations(), 0u);
  EXPECT_EQ(driver_->OpenHandles(), 0u);
  EXPECT_EQ(CardPortHandle(), nullptr);

  // Clearing the records here drops the calls made by Open and the first Close, so the zero counts
  // below cover only what follows.
  driver_->ClearCalls();
  Bus().ClearRecorded();
  card_.Close();  // again: harmless, calls nothing
  card_.SetFrequency(100000, 3);
  card_.Stereo();
  EXPECT_EQ(driver_->CallCount(), 0u);
  EXPECT_TRUE(Bus().Writes().empty());
  EXPECT_EQ(TunedFrequency, 100000);
}

TEST_F(CardObjectTest, CloseOnANeverOpenedObjectCallsNothing) {
  card_.Close();
  EXPECT_EQ(driver_->CallCount(), 0u);
  EXPECT_EQ(driver_->DeviceOpens(), 0u);
  EXPECT_FALSE(card_.IsOpen());
}

TEST_F(CardObjectTest, DestructorClosesAnOpenCard) {
  {
    // A second object in its own block, so that its destructor runs before the checks; the
    // fixture's card_ is never opened here and adds no registration.
    TSkyfonCard other;
    ASSERT_TRUE(other.Open());
    EXPECT_EQ(driver_->LiveRegistrations(), 1u);
  }
  EXPECT_EQ(driver_->LiveRegistrations(), 0u);
  EXPECT_EQ(driver_->OpenHandles(), 0u);
  EXPECT_EQ(CardPortHandle(), nullptr);
}

// Opening again succeeds without touching the registers and is not counted, so a single Close
// releases the card however often Open was called.
TEST_F(CardObjectTest, OpenOnAnOpenObjectKeepsTheOneCard) {
  ASSERT_TRUE(card_.Open());
  Bus().ClearRecorded();
  EXPECT_TRUE(card_.Open());
  EXPECT_EQ(driver_->LiveRegistrations(), 1u);
  EXPECT_TRUE(Bus().Writes().empty());
  card_.Close();
  EXPECT_EQ(driver_->LiveRegistrations(), 0u);
}

// Opens that fail, one scenario each: the text reaches LastError and nothing reaches a card.
struct FailedOpenCase {
  const char* scenario;
  const char* text;
};

class FailedOpen : public CardTest, public ::testing::WithParamInterface<FailedOpenCase> {
 protected:
  // The scenario has to be known before the CardTest base is built. GetParam can be called this
  // early because it is static and GoogleTest sets the parameter before it constructs the fixture.
  FailedOpen() : CardTest(GetParam().scenario) {}
};

TEST_P(FailedOpen, KeepsTheTextAndTheModuleStateAndReachesNoCard) {
  EXPECT_FALSE(card_.Open());
  EXPECT_FALSE(card_.IsOpen());
  EXPECT_EQ(card_.LastError(), GetParam().text);
  // Zero is the value from the reset. A successful open would have left 100000 here and 0x2F in
  // the shadow, so a failed one must return before setting either.
  EXPECT_EQ(TunedFrequency, 0);
  EXPECT_EQ(AuxShadow, 0);
  EXPECT_EQ(Units(), 0u);
  EXPECT_EQ(CardPortHandle(), nullptr);
  EXPECT_EQ(driver_->LiveRegistrations(), 0u);
  EXPECT_EQ(driver_->OpenHandles(), 0u);
  // Goes through the driver's cards instead of using Bus(), which throws when a scenario has no
  // TIGER320.
  for (std::size_t i = 0; i < driver_->CardCount(); ++i) {
    EXPECT_TRUE(driver_->Card(i).Aux().Writes().empty());
  }

  // The transmitter methods still run their course and keep the module state.
  driver_->ClearCalls();
  card_.SetFrequency(100000, 7);
  EXPECT_EQ(TunedFrequency, 100000);
  EXPECT_EQ(Units(), 221u);
  card_.PowerOn();
  card_.PowerOff();
  card_.Stereo();
  EXPECT_EQ(Units(), 221u + 225u + 225u);
  // Starting from a zero shadow, PowerOn sets bit 0 and Stereo sets bit 1. PowerOff in between
  // leaves bit 0 set, because it changes only the direction.
  EXPECT_EQ(AuxShadow & (kPowerBit | kStereoBit), kPowerBit | kStereoBit);
  EXPECT_EQ(driver_->CallCount(), 0u);
  for (std::size_t i = 0; i < driver_->CardCount(); ++i) {
    EXPECT_TRUE(driver_->Card(i).Aux().Writes().empty());
  }
  card_.Close();
  EXPECT_EQ(driver_->CallCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FailedOpen,
    ::testing::Values(FailedOpenCase{"absent", "Cannot open WinDriver device"},
                      FailedOpenCase{"old", "Error - incorrect WinDriver version"},
                      FailedOpenCase{"none", "no cards found"},
                      FailedOpenCase{"locked", "Failed locking device"},
                      FailedOpenCase{"unmatched", "Card does not have all items expected for TIGER320"}),
    [](const ::testing::TestParamInfo<FailedOpenCase>& param) {
      return std::string(param.param.scenario);
    });

// With the AUX registers in memory space the program stores into the mapped range directly.
class MemoryCardTest : public CardTest {
 protected:
  MemoryCardTest() : CardTest("mem") {}
};

// Direct stores are checked by the values left in the range: offset 2 is the direction register
// and offset 3 the data register, the same offsets as in the recorded writes.
TEST_F(MemoryCardTest, OpenAndTuningStoreIntoTheMappedRegisters) {
  ASSERT_TRUE(card_.Open()) << card_.LastError();
  std::span<std::uint8_t> registers = Tiger().Memory(0);
  ASSERT_GE(registers.size(), 4u);
  EXPECT_EQ(registers[2], 0x2F);
  EXPECT_EQ(registers[3], 0x0C);
  card_.Mono();
  // Mono changes 0x0C to 0x2D: bit 1 stays clear, and bits 0 and 5 arrive from the shadow.
  EXPECT_EQ(registers[3], 0x2D);
  card_.SetFrequency(100000, 3);
  EXPECT_EQ(registers[3], 0x2D);  // the bus ends idle
  EXPECT_EQ(Units(), 221u);
}

// The card's trace file through a whole session.
class TracedCardTest : public ::testing::Test {
 protected:
  // The test name in the path keeps tests from sharing a trace. Any file left by an earlier run is
  // removed first, and the module state is reset here because this fixture does not derive from
  // CardTest.
  TracedCardTest()
      : path_(::testing::TempDir() + "skyfon-card-trace-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt") {
    std::remove(path_.c_str());
    I2C::ResetStateForTesting();
  }
  ~TracedCardTest() override { std::remove(path_.c_str()); }
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string path_;
  busy::CountingObserver units_;
};

TEST_F(TracedCardTest, ListsRegisterWritesOutsideTransactionsAndEachFrame) {
  {
    // Declared before the card so that it is destroyed after it; both are gone when the block
    // ends, before the file is read.
    sim::ScopedActiveDriver driver(sim::MakeScenario("io", path_));
    TSkyfonCard card;
    ASSERT_TRUE(card.Open());
    card.PowerOn();
    card.SetFrequency(101000, 12);
    card.Stereo();
    card.Mono();
    card.PowerOff();
    card.Close();
  }
  // Data writes that belong to a frame get no lines of their own; the whole frame is one i2c line.
  // For 101000 kHz at level 12 that is 2020 = 0x07E4 and 0x0C. Close adds no line.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "data 04", "data 0C", "dir 2F",              // Open
                         "dir 2F", "data 2F", "i2c C0 07 D0 C0 00",   // PowerOn
                         "i2c C0 07 E4 C0 0C",                        // SetFrequency
                         "data 2F",                                   // Stereo
                         "data 2D",                                   // Mono
                         "dir 2E", "i2c C0 06 D2 C0 00",              // PowerOff
                     }));
}

}  // namespace
}  // namespace skyfon::testing_support
