// The AUX pins and the bit-banged bus, checked on the register writes the simulated card
// receives, on the bus it decodes and on the bit delays counted.
#include <gtest/gtest.h>

#include "tests/transmitter/card_fixture.hpp"

namespace skyfon::testing_support {
namespace {

using namespace skyfon::I2C;

class I2cBusTest : public CardTest {};

TEST_F(I2cBusTest, StartByteAndStopFromTheOpenedCardMakeExactlyTheseWrites) {
  OpenAndClear();  // AuxShadow 0x2F: power and stereo bits set, bus idle
  I2CStart();
  EXPECT_EQ(Bus().WritesTo(3), (Bytes{0x2B, 0x23}));
  EXPECT_EQ(Units(), 3u);

  I2CSendByte(0x80);
  EXPECT_EQ(Units(), 3u + 43u);
  I2CStop();
  EXPECT_EQ(Units(), 3u + 43u + 2u);

  const Bytes expected = {
      0x2B, 0x23,                                                  // start
      0x27, 0x2F, 0x27,                                            // 1
      0x23, 0x2B, 0x23,                                            // 0, SDA falls
      0x2B, 0x23, 0x2B, 0x23, 0x2B, 0x23,                          // 0, 0, 0
      0x2B, 0x23, 0x2B, 0x23, 0x2B, 0x23,                          // 0, 0, 0
      0x27, 0x2F, 0x27,                                            // acknowledge clock
      0x23, 0x2B, 0x2F,                                            // stop
  };
  EXPECT_EQ(Bus().WritesTo(3), expected);
  EXPECT_EQ(Bus().DirectionWrites(), 0u);
  EXPECT_EQ(Bus().FrameBytes(), (std::vector<Bytes>{{0x80}}));
  EXPECT_EQ(AuxShadow, 0x2F);
  EXPECT_TRUE(Bus().SdaLevel());
  EXPECT_TRUE(Bus().SclLevel());
}

struct PinCase {
  const char* name;
  void (*operation)();
  std::int32_t before;
  std::int32_t after;
};

class PinOperations : public CardTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinOperations, WriteTheDataRegisterOnlyWhenTheLineChanges) {
  const PinCase& c = GetParam();
  OpenAndClear();
  AuxShadow = c.before;
  c.operation();
  EXPECT_EQ(AuxShadow, c.after);
  if (c.before == c.after) {
    EXPECT_TRUE(Bus().Writes().empty());
  } else {
    EXPECT_EQ(Bus().WritesTo(3), Bytes{static_cast<std::uint8_t>(c.after)});
    EXPECT_EQ(Bus().Writes().size(), 1u);
  }
  EXPECT_EQ(Units(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PinOperations,
    ::testing::Values(PinCase{"SdaHighFromLow", SdaHigh, 0x2B, 0x2F},
                      PinCase{"SdaHighAlreadyHigh", SdaHigh, 0x2F, 0x2F},
                      PinCase{"SdaLowFromHigh", SdaLow, 0x2F, 0x2B},
                      PinCase{"SdaLowAlreadyLow", SdaLow, 0x23, 0x23},
                      PinCase{"SclHighFromLow", SclHigh, 0x27, 0x2F},
                      PinCase{"SclHighAlreadyHigh", SclHigh, 0x0C, 0x0C},
                      PinCase{"SclLowFromHigh", SclLow, 0x0C, 0x04},
                      PinCase{"SclLowAlreadyLow", SclLow, 0x23, 0x23}),
    [](const ::testing::TestParamInfo<PinCase>& param) { return std::string(param.param.name); });

struct SendByteCase {
  bool sdaHighBefore;
  std::uint8_t value;
  std::vector<int> sdaAtClocks;  // eight data bits, then the acknowledge clock
  std::size_t writes;
};

class SendByte : public CardTest, public ::testing::WithParamInterface<SendByteCase> {};

TEST_P(SendByte, PutsTheBitsMostSignificantFirstThenAnAcknowledgeClockWithSdaHigh) {
  const SendByteCase& c = GetParam();
  OpenAndClear();
  I2CStart();  // SCL low, SDA low
  if (c.sdaHighBefore) SdaHigh();
  Bus().ClearRecorded();
  units_.reset();

  I2CSendByte(c.value);
  EXPECT_EQ(Units(), 43u);
  EXPECT_EQ(SdaAtClockRises(Bus(), /*sclBefore=*/false), c.sdaAtClocks);
  EXPECT_EQ(Bus().DataWrites(), c.writes);
  // The byte ends with SCL low and SDA high.
  EXPECT_EQ(AuxShadow & (kSdaBit | kSclBit), kSdaBit);

  I2CStop();
  ASSERT_EQ(Bus().Frames().size(), 1u);
  EXPECT_EQ(Bus().Frames()[0].bytes, Bytes{c.value});
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SendByte,
    ::testing::Values(SendByteCase{false, 0xC0, {1, 1, 0, 0, 0, 0, 0, 0, 1}, 21},
                      SendByteCase{false, 0x00, {0, 0, 0, 0, 0, 0, 0, 0, 1}, 19},
                      SendByteCase{true, 0xFF, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 18},   // fewest writes
                      SendByteCase{false, 0xAA, {1, 0, 1, 0, 1, 0, 1, 0, 1}, 27},  // most writes
                      SendByteCase{true, 0x55, {0, 1, 0, 1, 0, 1, 0, 1, 1}, 26},
                      SendByteCase{true, 0x01, {0, 0, 0, 0, 0, 0, 0, 1, 1}, 20}),
    [](const ::testing::TestParamInfo<SendByteCase>& param) {
      return std::string(param.param.sdaHighBefore ? "FromSdaHigh_" : "FromSdaLow_") +
             std::to_string(param.param.value);
    });

TEST_F(I2cBusTest, BitDelayIsOneWaitOfTheBuildsStepCount) {
  BitDelay();
  EXPECT_EQ(units_.waits(busy::Kind::BitDelay), 1u);
  EXPECT_EQ(units_.steps(busy::Kind::BitDelay), kBitDelaySteps);
  EXPECT_EQ(units_.waits(busy::Kind::CountDown), 0u);
}

TEST_F(I2cBusTest, DelaysFallWhereTheBusTimingPutsThem) {
  // Between rising clock edges of data bits: 5 delays; SCL stays high for 1.
  OpenAndClear();
  DelayPlacement delays(Bus());
  I2CStart();
  I2CSendByte(0x3C);
  I2CStop();
  const std::vector<std::size_t> rises = ClockRises(Bus());
  ASSERT_EQ(rises.size(), 10u);  // 8 data bits, the acknowledge, the stop's clock
  // Start: one delay before SDA falls (write 0), one before SCL falls (write 1), one after.
  EXPECT_EQ(delays.Between(0, 1), 1u);
  EXPECT_EQ(delays.Between(1, rises[0]), 1u + 3u);
  for (std::size_t i = 0; i < rises.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delays.Between(rises[i], rises[i] + 1), 1u);  // SCL high for one delay
    if (i < 7) {
      EXPECT_EQ(delays.Between(rises[i], rises[i + 1]), 5u);
    }
  }
  EXPECT_EQ(delays.Between(rises[7], rises[8]), 3u);  // last data bit to the acknowledge
  EXPECT_EQ(delays.Between(rises[8], rises[9]), 3u);  // acknowledge to the stop's clock
  // The stop's last write (SDA rising) follows one delay after its clock; nothing after it.
  EXPECT_EQ(delays.Between(rises[9], Bus().Writes().size() - 1), 1u);
  EXPECT_EQ(delays.Between(Bus().Writes().size() - 1, Bus().Writes().size() + 100), 0u);
  EXPECT_EQ(delays.Count(), 48u);
}

// The same steps with no card open: the same delays and module state, nothing on the card.
struct NoCardCase {
  const char* name;
  bool openThenClose;
};

class WithoutCard : public CardTest, public ::testing::WithParamInterface<NoCardCase> {};

TEST_P(WithoutCard, OperationsKeepTheirDelaysAndStateButReachNothing) {
  // The reference run, on the open card.
  struct Step {
    std::uint64_t units;
    std::int32_t shadow;
  };
  auto run = [this] {
    std::vector<Step> steps;
    AuxShadow = 0x2F;
    units_.reset();
    I2CStart();
    steps.push_back({Units(), AuxShadow});
    I2CSendByte(0xC0);
    steps.push_back({Units(), AuxShadow});
    I2CStop();
    steps.push_back({Units(), AuxShadow});
    SdaLow();
    steps.push_back({Units(), AuxShadow});
    return steps;
  };
  ASSERT_TRUE(card_.Open());
  const std::vector<Step> withCard = run();
  card_.Close();

  if (!GetParam().openThenClose) {
    // A fresh process that never opened the card.
    I2C::ResetStateForTesting();
  }
  Bus().ClearRecorded();
  driver_->ClearCalls();
  const std::vector<Step> without = run();

  ASSERT_EQ(without.size(), withCard.size());
  for (std::size_t i = 0; i < withCard.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(without[i].units, withCard[i].units);
    EXPECT_EQ(without[i].shadow, withCard[i].shadow);
  }
  EXPECT_EQ(without[0].units, 3u);
  EXPECT_TRUE(Bus().Writes().empty());
  EXPECT_EQ(driver_->CallCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(States, WithoutCard,
                         ::testing::Values(NoCardCase{"AfterClose", true},
                                           NoCardCase{"NeverOpenedSinceStart", false}),
                         [](const ::testing::TestParamInfo<NoCardCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace skyfon::testing_support
