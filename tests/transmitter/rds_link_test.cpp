// The build's RDS link: its frames on the decoded bus, what the virtual encoder keeps, and the
// bit delays, counted and placed between the bytes.
#include <gtest/gtest.h>

#include <string>

#include "tests/transmitter/card_fixture.hpp"

namespace skyfon::testing_support {
namespace {

using namespace skyfon::I2C;

// Extra bit delays after each byte of the last frame, beyond the bus's own timing: between the
// acknowledge clock of one byte and the first clock of the next there are 5 delays, and 3 before
// the stop's clock.
std::vector<std::uint64_t> ExtraDelaysPerByte(const sim::AuxBus& bus, const DelayPlacement& delays) {
  const std::vector<std::size_t> rises = ClockRises(bus);
  std::vector<std::uint64_t> extra;
  const std::size_t bytes = rises.size() / 9;
  for (std::size_t k = 0; k < bytes; ++k) {
    const std::size_t ack = rises[9 * k + 8];
    const std::size_t next = rises[9 * k + 9];
    const std::uint64_t base = (k + 1 == bytes) ? 3 : 5;
    extra.push_back(delays.Between(ack, next) - base);
  }
  return extra;
}

class RdsLinkTest : public CardTest {};

#if SKYFON_PROFILE == 2005

struct MemoryCase {
  std::uint8_t bank, offset, value;
};

class RdsMemoryWrite : public CardTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(RdsMemoryWrite, PutsAddressBankOffsetAndValueInOneFrame) {
  const MemoryCase& c = GetParam();
  OpenAndClear();
  DelayPlacement delays(Bus());
  WriteRdsMemory(c.bank, c.offset, c.value);

  EXPECT_EQ(Bus().FrameBytes(), (std::vector<Bytes>{{0xA0, c.bank, c.offset, c.value}}));
  EXPECT_EQ(Bus().Starts(), 1u);
  EXPECT_EQ(Bus().Stops(), 1u);
  EXPECT_EQ(delays.Count(), 178u);
  EXPECT_EQ(ExtraDelaysPerByte(Bus(), delays), (std::vector<std::uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(Bus().RdsMemoryEncoder().At(c.bank, c.offset), c.value);
  EXPECT_EQ(Bus().RdsMemoryEncoder().Written().size(), 1u);
  EXPECT_TRUE(Bus().RdsCommandEncoder().Commands().empty());
  EXPECT_TRUE(Bus().FramesTo(0xAC).empty());
  EXPECT_TRUE(Bus().SdaLevel() && Bus().SclLevel());  // idle afterwards
}

INSTANTIATE_TEST_SUITE_P(Locations, RdsMemoryWrite,
                         ::testing::Values(MemoryCase{1, 31, 0x41},   // last offset of bank 1
                                           MemoryCase{0, 4, 11},      // programme type
                                           MemoryCase{2, 0, 0xFF},    // nothing selected
                                           MemoryCase{0, 16, 0xE9},   // above 0x7F, unchanged
                                           MemoryCase{0, 0, 0x00}));

#else

struct CommandCase {
  const char* label;
  std::string name;
  std::string value;
  Bytes frame;
  std::uint64_t units;
};

class RdsCommand : public CardTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(RdsCommand, FramesNameAndValueWithOneExtraDelayPerCharacter) {
  const CommandCase& c = GetParam();
  OpenAndClear();
  DelayPlacement delays(Bus());
  SendRdsCommand(c.name, c.value);

  EXPECT_EQ(Bus().FrameBytes(), std::vector<Bytes>{c.frame});
  EXPECT_EQ(delays.Count(), c.units);
  // One extra delay after each character, none after the address and framing bytes.
  std::vector<std::uint64_t> expectedExtra;
  expectedExtra.push_back(0);  // 0xAC
  expectedExtra.push_back(0);  // 0x00
  expectedExtra.insert(expectedExtra.end(), c.name.size(), 1);
  expectedExtra.push_back(0);  // 0x01
  expectedExtra.insert(expectedExtra.end(), c.value.size(), 1);
  expectedExtra.push_back(0);  // 0x02
  EXPECT_EQ(ExtraDelaysPerByte(Bus(), delays), expectedExtra);

  EXPECT_EQ(Bus().RdsCommandEncoder().Value(c.name), c.value);
  EXPECT_TRUE(Bus().RdsMemoryEncoder().Written().empty());
  EXPECT_TRUE(Bus().FramesTo(0xA0).empty());
  EXPECT_TRUE(Bus().SdaLevel() && Bus().SclLevel());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RdsCommand,
    ::testing::Values(
        CommandCase{"TrafficAnnouncement", "TA", "0", {0xAC, 0x00, 0x54, 0x41, 0x01, 0x30, 0x02}, 310},
        CommandCase{"ProgrammeType", "PTY", "12", {0xAC, 0x00, 'P', 'T', 'Y', 0x01, '1', '2', 0x02}, 398},
        CommandCase{"ProgrammeService",
                    "PS00",
                    "AIRWAVES",
                    {0xAC, 0x00, 'P', 'S', '0', '0', 0x01, 'A', 'I', 'R', 'W', 'A', 'V', 'E', 'S', 0x02},
                    706},
        CommandCase{"EmptyValue", "PS00", "", {0xAC, 0x00, 'P', 'S', '0', '0', 0x01, 0x02}, 354},
        CommandCase{"EmptyName", "", "5", {0xAC, 0x00, 0x01, '5', 0x02}, 222},
        CommandCase{"BothEmpty", "", "", {0xAC, 0x00, 0x01, 0x02}, 178},
        CommandCase{"EightBitCharacters", "RT", "\xE9\x80\xFF", {0xAC, 0x00, 'R', 'T', 0x01, 0xE9, 0x80, 0xFF, 0x02}, 398},
        CommandCase{"NegativeIndex", "CCEA", "-1", {0xAC, 0x00, 'C', 'C', 'E', 'A', 0x01, '-', '1', 0x02}, 442}),
    [](const ::testing::TestParamInfo<CommandCase>& param) { return std::string(param.param.label); });

TEST_F(RdsLinkTest, ALongTextGoesOutWholeInOneFrame) {
  OpenAndClear();
  std::string text(5000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
  SendRdsCommand("RT", text);

  ASSERT_EQ(Bus().Frames().size(), 1u);
  const Bytes& frame = Bus().Frames()[0].bytes;
  ASSERT_EQ(frame.size(), 4u + 2u + text.size());
  EXPECT_EQ(std::string(frame.begin() + 5, frame.end() - 1), text);
  EXPECT_EQ(Bus().RdsCommandEncoder().Value("RT"), text);
  EXPECT_EQ(Units(), 178u + 44u * 5002u);
}

#endif

TEST_F(RdsLinkTest, WithoutACardTheLinkSpendsTheSameDelaysAndReachesNothing) {
  // Never opened: the call still runs its course.
#if SKYFON_PROFILE == 2005
  WriteRdsMemory(1, 31, 0x41);
  const std::uint64_t expected = 178;
#else
  SendRdsCommand("TA", "0");
  const std::uint64_t expected = 310;
#endif
  EXPECT_EQ(Units(), expected);
  EXPECT_TRUE(Bus().Writes().empty());
  EXPECT_EQ(driver_->CallCount(), 0u);
  EXPECT_EQ(AuxShadow & (kSdaBit | kSclBit), kSdaBit | kSclBit);  // left idle
}

}  // namespace
}  // namespace skyfon::testing_support
