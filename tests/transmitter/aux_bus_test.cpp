// The simulated card's bus watcher on hand-made pin sequences: the decoder, the devices on the
// bus, the pin states, the records and the trace file.
#include "sim/aux_bus.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace skyfon::sim {

// Readable event kinds in failure messages.
void PrintTo(I2cEvent::Kind kind, std::ostream* os) {
  static const char* const names[] = {"None", "Start", "RepeatedStart", "Stop", "Bit", "Byte", "Ack"};
  *os << names[static_cast<int>(kind)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDir = AuxBus::kDirectionOffset;
constexpr std::uint32_t kData = AuxBus::kDataOffset;
constexpr std::uint8_t kSda = 0x04;
constexpr std::uint8_t kScl = 0x08;

// Drives the data register by hand, one line change per write, like a bit-banging master.
// Other bits of the data register keep the value of `base`.
class PinDriver {
 public:
  explicit PinDriver(AuxBus& bus, std::uint8_t base = 0x20) : bus_(bus), value_(base | kSda | kScl) {}

  void Sda(bool high) { Set(kSda, high); }
  void Scl(bool high) { Set(kScl, high); }
  void Start() {  // from the idle bus: SDA falls under a high clock, then the clock goes low
    Sda(false);
    Scl(false);
  }
  void Bit(bool high) {
    Sda(high);
    Scl(true);
    Scl(false);
  }
  void Byte(std::uint8_t b, bool ack = true) {
    for (int i = 7; i >= 0; --i) Bit(((b >> i) & 1) != 0);
    if (ack) Bit(true);
  }
  void Stop() {
    Sda(false);
    Scl(true);
    Sda(true);
  }
  void Message(const Bytes& bytes) {
    Start();
    for (std::uint8_t b : bytes) Byte(b);
    Stop();
  }
  std::uint8_t value() const { return value_; }

 private:
  void Set(std::uint8_t mask, bool high) {
    const auto next = static_cast<std::uint8_t>(high ? (value_ | mask) : (value_ & ~mask));
    if (next == value_) return;
    value_ = next;
    bus_.OnRegisterWrite(kData, value_);
  }
  AuxBus& bus_;
  std::uint8_t value_;
};

// A bus with the card's direction value written and the lines idle, records cleared.
class AuxBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.OnRegisterWrite(kData, 0x0C);
    bus_.OnRegisterWrite(kDir, 0x2F);
    bus_.ClearRecorded();
  }
  AuxBus bus_;
  PinDriver pins_{bus_};
};

TEST_F(AuxBusTest, DecodesABytePerEightRisingClocksMostSignificantBitFirst) {
  // Hand-made, write by write: start, 1010 0101, acknowledge clock, stop.
  const std::uint8_t writes[] = {
      0x28, 0x20,                                      // start: SDA low under SCL high, SCL low
      0x24, 0x2C, 0x24,  0x20, 0x28, 0x20,             // 1, 0
      0x24, 0x2C, 0x24,  0x20, 0x28, 0x20,             // 1, 0
      0x20, 0x28, 0x20,  0x24, 0x2C, 0x24,             // 0, 1
      0x20, 0x28, 0x20,  0x24, 0x2C, 0x24,             // 0, 1
      0x2C, 0x24,                                      // acknowledge clock (SDA already high)
      0x20, 0x28, 0x2C,                                // stop right after it
  };
  for (std::uint8_t w : writes) bus_.OnRegisterWrite(kData, w);

  ASSERT_EQ(bus_.Frames().size(), 1u);
  const I2cFrame& frame = bus_.Frames().front();
  EXPECT_EQ(frame.bytes, Bytes{0xA5});
  EXPECT_EQ(frame.end, I2cFrame::End::Stop);
  EXPECT_EQ(frame.droppedBits, 0);
  EXPECT_EQ(frame.target, I2cFrame::Target::None);
  EXPECT_EQ(bus_.Starts(), 1u);
  EXPECT_EQ(bus_.Stops(), 1u);
  EXPECT_FALSE(bus_.InTransaction());
  EXPECT_TRUE(bus_.SdaLevel());
  EXPECT_TRUE(bus_.SclLevel());
  EXPECT_EQ(bus_.DataWrites(), std::size(writes));
}

TEST_F(AuxBusTest, StartWhileIdleOpensAFreshMessageAndIdleClocksMeanNothing) {
  // Clocking with no start, and SDA rising under a high clock while idle, are no bus events.
  pins_.Scl(false);
  pins_.Bit(false);
  pins_.Bit(true);
  pins_.Scl(true);
  EXPECT_FALSE(bus_.InTransaction());
  EXPECT_EQ(bus_.Stops(), 0u);

  pins_.Start();
  EXPECT_TRUE(bus_.InTransaction());
  pins_.Byte(0xC0);
  pins_.Byte(0x07);
  pins_.Stop();
  EXPECT_EQ(bus_.FrameBytes(), (std::vector<Bytes>{{0xC0, 0x07}}));
}

TEST_F(AuxBusTest, StopInTheMiddleOfAByteKeepsTheWholeBytesAndDropsTheRest) {
  pins_.Start();
  pins_.Byte(0x5A);
  pins_.Bit(true);
  pins_.Bit(true);
  pins_.Bit(false);
  pins_.Stop();
  ASSERT_EQ(bus_.Frames().size(), 1u);
  EXPECT_EQ(bus_.Frames()[0].bytes, Bytes{0x5A});
  EXPECT_EQ(bus_.Frames()[0].droppedBits, 3);
}

TEST_F(AuxBusTest, AByteWithoutItsAcknowledgeClockStillCounts) {
  pins_.Start();
  pins_.Byte(0x81, /*ack=*/false);
  pins_.Stop();
  ASSERT_EQ(bus_.Frames().size(), 1u);
  EXPECT_EQ(bus_.Frames()[0].bytes, Bytes{0x81});
  EXPECT_EQ(bus_.Frames()[0].droppedBits, 0);
}

TEST_F(AuxBusTest, RepeatedStartEndsOneMessageAndBeginsTheNext) {
  pins_.Start();
  pins_.Byte(0xC0);
  pins_.Byte(0x06);
  pins_.Bit(false);  // a stray bit, cut off by the repeated start
  // Repeated start: SDA high, clock high, SDA falls under it, clock low.
  pins_.Sda(true);
  pins_.Scl(true);
  pins_.Start();
  pins_.Byte(0xAC);
  pins_.Stop();

  ASSERT_EQ(bus_.Frames().size(), 2u);
  EXPECT_EQ(bus_.Frames()[0].bytes, (Bytes{0xC0, 0x06}));
  EXPECT_EQ(bus_.Frames()[0].end, I2cFrame::End::RepeatedStart);
  EXPECT_EQ(bus_.Frames()[0].droppedBits, 1);
  EXPECT_EQ(bus_.Frames()[1].bytes, Bytes{0xAC});
  EXPECT_EQ(bus_.Frames()[1].end, I2cFrame::End::Stop);
  EXPECT_EQ(bus_.Starts(), 1u);
  EXPECT_EQ(bus_.RepeatedStarts(), 1u);
  EXPECT_EQ(bus_.Stops(), 1u);
}

TEST_F(AuxBusTest, LettingGoOfTheLinesMidTransactionActsAsOnTheCard) {
  // SDA low with SCL high inside a byte; making both pins inputs lets SDA rise under the high
  // clock: the pulled-up bus sees a stop.
  pins_.Start();
  pins_.Byte(0xC0);
  pins_.Bit(true);
  pins_.Sda(false);
  pins_.Scl(true);
  bus_.OnRegisterWrite(kDir, 0x23);  // SDA and SCL pins become inputs
  EXPECT_FALSE(bus_.InTransaction());
  ASSERT_EQ(bus_.Frames().size(), 1u);
  EXPECT_EQ(bus_.Frames()[0].bytes, Bytes{0xC0});
  EXPECT_EQ(bus_.Frames()[0].droppedBits, 1);

  // Taking the lines back with the register still low on SDA is a start.
  bus_.OnRegisterWrite(kDir, 0x2F);
  EXPECT_TRUE(bus_.InTransaction());
}

TEST_F(AuxBusTest, EmptyMessageIsRecordedAndTakenByNoDevice) {
  pins_.Start();
  pins_.Stop();
  ASSERT_EQ(bus_.Frames().size(), 1u);
  EXPECT_TRUE(bus_.Frames()[0].bytes.empty());
  EXPECT_FALSE(bus_.Frames()[0].Address().has_value());
  EXPECT_FALSE(bus_.Synthesizer().Programmed());
}

TEST_F(AuxBusTest, PowerStageAndStereoFollowDirectionAndData) {
  struct Case {
    std::uint8_t direction, data;
    bool power, stereo;
  };
  const Case cases[] = {
      {0x2F, 0x0C, false, false},  // as Open leaves the card: pin 0 driven low
      {0x2F, 0x2F, true, true},    // on, stereo
      {0x2E, 0x2F, false, true},   // power pin let go: off although data bit 0 is set
      {0x2F, 0x2D, true, false},   // mono
      {0x00, 0x2F, false, false},  // every pin an input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dir " << int{c.direction} << " data " << int{c.data});
    AuxBus bus;
    bus.OnRegisterWrite(kData, c.data);
    bus.OnRegisterWrite(kDir, c.direction);
    EXPECT_EQ(bus.PowerStageOn(), c.power);
    EXPECT_EQ(bus.StereoOn(), c.stereo);
    EXPECT_EQ(bus.LastDirection(), c.direction);
    EXPECT_EQ(bus.LastData(), c.data);
  }
}

TEST(AuxBusRegisters, NothingWrittenYetAndOtherOffsetsDriveNoPin) {
  AuxBus bus;
  EXPECT_FALSE(bus.LastDirection().has_value());
  EXPECT_FALSE(bus.LastData().has_value());
  EXPECT_TRUE(bus.SdaLevel());  // inputs, pulled up
  EXPECT_TRUE(bus.SclLevel());
  bus.OnRegisterWrite(0, 0xFF);
  bus.OnRegisterWrite(7, 0x00);
  EXPECT_EQ(bus.OtherWrites(), 2u);
  EXPECT_FALSE(bus.LastData().has_value());
  EXPECT_FALSE(bus.PowerStageOn());
  ASSERT_EQ(bus.Writes().size(), 2u);
  EXPECT_EQ(bus.Writes()[0].offset, 0u);
  EXPECT_EQ(bus.Writes()[1].offset, 7u);
}

// The decoder alone: line samples in, events out, including both lines changing at once
// (the SDA change is judged against the SCL level before the sample).
struct DecoderCase {
  const char* name;
  std::vector<std::pair<bool, bool>> samples;  // (SDA, SCL), starting from both high
  std::vector<I2cEvent::Kind> events;          // one per sample
};

class Decoder : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(Decoder, TurnsLineSamplesIntoEvents) {
  using K = I2cEvent::Kind;
  I2cDecoder decoder;
  std::vector<K> events;
  for (const auto& [sda, scl] : GetParam().samples) {
    const I2cEvent e = decoder.Sample(sda, scl);
    if (e.kind != K::None) events.push_back(e.kind);
  }
  EXPECT_EQ(events, GetParam().events);
}

using K = I2cEvent::Kind;
INSTANTIATE_TEST_SUITE_P(
    Samples, Decoder,
    ::testing::Values(
        DecoderCase{"StartThenStop", {{0, 1}, {0, 0}, {0, 1}, {1, 1}}, {K::Start, K::Bit, K::Stop}},
        DecoderCase{"BothFallTogetherIsAStart", {{0, 0}}, {K::Start}},
        DecoderCase{"SdaAndRisingClockTogetherSampleTheNewLevel",
                    {{0, 1}, {0, 0}, {1, 1}, {1, 0}},
                    {K::Start, K::Bit}},
        DecoderCase{"SdaRisesAsClockFallsIsAStop", {{0, 1}, {0, 0}, {0, 1}, {1, 0}}, {K::Start, K::Bit, K::Stop}},
        DecoderCase{"IdleClocksAndIdleSdaRiseAreNothing",
                    {{1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}, {1, 1}},
                    {}},
        DecoderCase{"NineClocksMakeAByteAndAnAcknowledge",
                    {{0, 1}, {0, 0},
                     {1, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1},
                     {1, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1},
                     {1, 0}, {1, 1}, {1, 0}},
                    {K::Start, K::Bit, K::Bit, K::Bit, K::Bit, K::Bit, K::Bit, K::Bit, K::Byte,
                     K::Ack}},
        DecoderCase{"StartInsideATransactionIsRepeated",
                    {{0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}},
                    {K::Start, K::Bit, K::RepeatedStart}}),
    [](const ::testing::TestParamInfo<DecoderCase>& param) { return std::string(param.param.name); });

// Each device, fed whole messages through the pins.
struct DeviceCase {
  const char* name;
  std::vector<Bytes> messages;
  I2cFrame::Target target;
  std::vector<bool> accepted;
};

class AuxBusDevices : public AuxBusTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(AuxBusDevices, RoutesByAddressAndTakesOnlyWellFormedMessages) {
  const DeviceCase& c = GetParam();
  for (const Bytes& m : c.messages) pins_.Message(m);
  ASSERT_EQ(bus_.Frames().size(), c.messages.size());
  for (std::size_t i = 0; i < c.messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bus_.Frames()[i].bytes, c.messages[i]);
    EXPECT_EQ(bus_.Frames()[i].target, c.target);
    EXPECT_EQ(bus_.Frames()[i].accepted, c.accepted[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AuxBusDevices,
    ::testing::Values(
        DeviceCase{"Synthesizer", {{0xC0, 0x07, 0xD0, 0xC0, 0x0F}, {0xC0, 0x07, 0xD0}, {0xC0, 1, 2, 3, 4, 5}},
                   I2cFrame::Target::Synthesizer, {true, false, false}},
        DeviceCase{"RdsMemory", {{0xA0, 0x01, 0x1F, 0x41}, {0xA0, 0x00, 0x10}}, I2cFrame::Target::RdsMemory,
                   {true, false}},
        DeviceCase{"RdsCommand",
                   {{0xAC, 0x00, 'T', 'A', 0x01, '0', 0x02},
                    {0xAC, 0x00, 'P', 'S', 0x01, 0x02},
                    {0xAC, 0x00, 'T', 'A', 0x01, '0'},   // no closing byte
                    {0xAC, 0x01, 'T', 'A', 0x01, 0x02},  // name not opened
                    {0xAC, 0x00, 'T', 'A', 0x02}},       // no separator
                   I2cFrame::Target::RdsCommand, {true, true, false, false, false}},
        DeviceCase{"Unknown", {{0x42, 0x01}, {0xC1, 0x07}}, I2cFrame::Target::None, {false, false}}),
    [](const ::testing::TestParamInfo<DeviceCase>& param) { return std::string(param.param.name); });

TEST_F(AuxBusTest, SynthesizerKeepsTheLastFullWordAndIgnoresShortOnes) {
  pins_.Message({0xC0, 0x07, 0xD0, 0xC0, 0x0F});
  pins_.Message({0xC0, 0x08});  // cut short: must not leave half a divider
  const VirtualSynthesizer& synth = bus_.Synthesizer();
  EXPECT_EQ(synth.Divider(), 2000u);
  EXPECT_EQ(synth.TunedKHz(), 100000u);
  EXPECT_EQ(synth.ControlByte(), 0xC0);
  EXPECT_EQ(synth.PortByte(), 0x0F);
  EXPECT_EQ(synth.Writes(), 1u);
  EXPECT_EQ(synth.Ignored(), 1u);
}

TEST_F(AuxBusTest, MemoryEncoderStoresByBankAndOffsetAndAdvancesOnFurtherBytes) {
  pins_.Message({0xA0, 0x01, 0x1F, 0x41});
  pins_.Message({0xA0, 0x02, 0xFF, 0x10, 0x11});  // the second byte wraps to offset 0
  const VirtualRdsMemoryEncoder& enc = bus_.RdsMemoryEncoder();
  EXPECT_EQ(enc.At(1, 31), 0x41);
  EXPECT_EQ(enc.At(2, 255), 0x10);
  EXPECT_EQ(enc.At(2, 0), 0x11);
  EXPECT_FALSE(enc.At(0, 31).has_value());
  EXPECT_EQ(enc.Written().size(), 3u);
  EXPECT_EQ(enc.StoredBytes(), 3u);
}

TEST_F(AuxBusTest, CommandEncoderKeepsTheLastValuePerNameAsEightBitText) {
  pins_.Message({0xAC, 0x00, 'P', 'T', 'Y', 0x01, '1', '2', 0x02});
  pins_.Message({0xAC, 0x00, 'P', 'T', 'Y', 0x01, '3', 0x02});
  pins_.Message({0xAC, 0x00, 0x01, 'x', 0x02});             // empty name
  pins_.Message({0xAC, 0x00, 'R', 'T', 0x01, 0xE9, 0x01, 0x02});  // value holding 0xE9 and 0x01
  const VirtualRdsCommandEncoder& enc = bus_.RdsCommandEncoder();
  EXPECT_EQ(enc.Value("PTY"), "3");
  EXPECT_EQ(enc.Value(""), "x");
  EXPECT_EQ(enc.Value("RT"), std::string("\xE9\x01"));
  EXPECT_FALSE(enc.Value("TA").has_value());
  EXPECT_EQ(enc.Received(), 4u);
  EXPECT_EQ(enc.Commands().size(), 3u);
}

TEST_F(AuxBusTest, ClearRecordedForgetsRecordsButNotTheCard) {
  pins_.Message({0xC0, 0x07, 0xD0, 0xC0, 0x03});
  pins_.Start();
  pins_.Byte(0xC0);
  bus_.ClearRecorded();
  EXPECT_TRUE(bus_.Frames().empty());
  EXPECT_TRUE(bus_.Writes().empty());
  EXPECT_EQ(bus_.DataWrites(), 0u);
  EXPECT_EQ(bus_.FramesSeen(), 0u);
  EXPECT_EQ(bus_.Synthesizer().Divider(), 2000u);
  EXPECT_EQ(bus_.LastDirection(), 0x2F);
  // The message under way is finished after the clear, whole.
  pins_.Byte(0x06);
  pins_.Stop();
  EXPECT_EQ(bus_.FrameBytes(), (std::vector<Bytes>{{0xC0, 0x06}}));
}

TEST_F(AuxBusTest, RecordsStayBoundedOverALongRunWhileCountsGoOn) {
  const std::size_t extra = 10;
  for (std::size_t i = 0; i < AuxBus::kMaxKeptFrames + extra; ++i) {
    pins_.Message({0xC0, static_cast<std::uint8_t>(i)});
  }
  EXPECT_EQ(bus_.Frames().size(), AuxBus::kMaxKeptFrames);
  EXPECT_EQ(bus_.FramesSeen(), AuxBus::kMaxKeptFrames + extra);
  EXPECT_EQ(bus_.FramesDropped(), extra);
  EXPECT_EQ(bus_.Frames().front().bytes[1], static_cast<std::uint8_t>(extra));  // oldest dropped
  EXPECT_EQ(bus_.Writes().size(), AuxBus::kMaxKeptWrites);
  EXPECT_EQ(bus_.Writes().size() + bus_.WritesDropped(), bus_.DataWrites());
}

// The trace file.
class AuxBusTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "skyfon-aux-trace-" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string path_;
};

TEST_F(AuxBusTrace, WritesExactLinesForRegistersAndMessages) {
  AuxBus bus(path_);
  PinDriver pins(bus, 0x00);
  // As the card object opens the card: two data writes and the direction.
  bus.OnRegisterWrite(kData, 0x04);
  bus.OnRegisterWrite(kData, 0x0C);
  bus.OnRegisterWrite(kDir, 0x2F);
  pins.Message({0xC0, 0x07, 0xD0, 0xC0, 0x0A});
  bus.OnRegisterWrite(kData, 0x0E);  // a data write between transactions
  bus.OnRegisterWrite(kDir, 0x2E);
  pins.Start();
  pins.Stop();

  // Each line is there as soon as it is written, before the bus goes away.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"data 04", "data 0C", "dir 2F",
                                               "i2c C0 07 D0 C0 0A", "data 0E", "dir 2E", "i2c"}));
}

TEST_F(AuxBusTrace, AppendsToWhatIsThereAndEveryCopyWritesTheSameFile) {
  {
    std::ofstream out(path_);
    out << "earlier line\n";
  }
  AuxBus bus(path_);
  AuxBus copy = bus;
  bus.OnRegisterWrite(kDir, 0xAB);
  copy.OnRegisterWrite(kData, 0x0F);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"earlier line", "dir AB", "data 0F"}));
}

TEST_F(AuxBusTrace, UnopenableTraceFileLeavesTheCardWorkingWithoutATrace) {
  AuxBus bus(testing::TempDir() + "no-such-dir/sub/trace.txt");
  PinDriver pins(bus, 0x00);
  bus.OnRegisterWrite(kData, 0x0C);
  bus.OnRegisterWrite(kDir, 0x2F);
  pins.Message({0xC0, 0x07, 0xD0, 0xC0, 0x01});
  EXPECT_EQ(bus.Synthesizer().PortByte(), 0x01);
}

}  // namespace
}  // namespace skyfon::sim
