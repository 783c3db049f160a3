// What the simulated card does with its AUX registers: it keeps the direction and data
// registers, works out the levels of the pins, decodes the I2C bus on SDA (bit 2) and SCL
// (bit 3), hands each message to the virtual device it is addressed to, appends the card's trace
// and records what tests read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/i2c_decoder.hpp"
#include "sim/virtual_devices.hpp"

namespace skyfon::sim {

// One I2C message as the bus carried it: every byte clocked between its start and its end,
// address byte first.
struct I2cFrame {
  enum class End : std::uint8_t { Stop, RepeatedStart };
  enum class Target : std::uint8_t { None, Synthesizer, RdsMemory, RdsCommand };

  std::vector<std::uint8_t> bytes;
  End end = End::Stop;
  // Data bits of an unfinished last byte that the end condition cut off (dropped, 0 to 7).
  std::uint8_t droppedBits = 0;
  // The device the address byte names (None: no device of the card answers to it).
  Target target = Target::None;
  // Whether that device took the message (a malformed one is kept here but changes nothing).
  bool accepted = false;

  std::optional<std::uint8_t> Address() const {
    if (bytes.empty()) return std::nullopt;
    return bytes.front();
  }
};

struct RegisterWrite {
  std::uint32_t offset;
  std::uint8_t value;
};

// Pins and lines:
// - A pin whose direction bit is 0 is an input; the I2C lines are pulled up, so SDA or SCL read
//   high while their pin is an input. Both registers are 0 (every pin an input) until written.
// - The line levels are worked out after every direction or data write and fed to the decoder,
//   so a direction change in the middle of a transaction acts on the bus as it would on the
//   card (a line let go rises, which may clock a bit or make a stop).
// - The power stage is on while pin 0 is an output driven high; the stereo encoder is on while
//   pin 1 is an output driven high.
// Messages:
// - A stop ends a message; so does a repeated start (the next message begins at once). Each
//   message is recorded as a frame and, if its address byte names a device of the card, handed to
//   that device. Both encoders are present whatever the build, so a test can show that the other
//   generation's encoder is never written.
// - A start followed at once by a stop makes a frame with no bytes, which no device takes.
// Trace (one line per event, appended and flushed at once; an empty path means no trace; a path
// that cannot be opened is reported once on stderr and the card runs on without a trace). The
// trace is a file that people watch, possibly a FIFO: it is opened without waiting for a reader
// (a FIFO that nobody reads cannot be opened) and written without waiting for one, and lines that
// cannot be written (a full disk, a reader that has gone or stalls) are lost; the first loss is
// reported once on stderr. A reader that has gone never ends the process (SIGPIPE is not raised
// by trace writes).
//   dir XX          every direction-register write
//   data XX         a data-register write while no transaction is open and that opens none
//   i2c XX XX ...   a message ended (by a stop, or by a repeated start): its bytes in order
//                   (just "i2c" for a message with no bytes)
// Records (frames and register writes) are kept up to a fixed number each, oldest dropped
// first, so a long run of the program on the simulated card does not grow without bound; the
// counts go on counting. ClearRecorded() empties them between steps of a test.
class TraceSink;

class AuxBus {
 public:
  static constexpr std::uint32_t kDirectionOffset = 2;
  static constexpr std::uint32_t kDataOffset = 3;
  static constexpr std::uint8_t kSdaMask = 0x04;
  static constexpr std::uint8_t kSclMask = 0x08;
  static constexpr std::uint8_t kPowerMask = 0x01;
  static constexpr std::uint8_t kStereoMask = 0x02;
  static constexpr std::size_t kMaxKeptFrames = 16384;
  static constexpr std::size_t kMaxKeptWrites = 262144;

  // tracePath: file to which each event is appended (empty: no trace).
  explicit AuxBus(std::string tracePath = {});

  // A byte written into the card's register space at this offset (2: direction, 3: data; any
  // other offset is recorded and counted but drives no pin).
  void OnRegisterWrite(std::uint32_t offset, std::uint8_t value);

  // Registers and pins.
  std::optional<std::uint8_t> LastDirection() const { return lastDirection_; }
  std::optional<std::uint8_t> LastData() const { return lastData_; }
  std::uint8_t Direction() const { return direction_; }
  std::uint8_t Data() const { return data_; }
  bool SdaLevel() const { return decoder_.Sda(); }
  bool SclLevel() const { return decoder_.Scl(); }
  bool PowerStageOn() const { return PinDrivenHigh(kPowerMask); }
  bool StereoOn() const { return PinDrivenHigh(kStereoMask); }
  bool InTransaction() const { return decoder_.InTransaction(); }

  // Records since construction or the last ClearRecorded(), oldest first.
  const std::deque<I2cFrame>& Frames() const { return frames_; }
  std::vector<I2cFrame> FramesTo(std::uint8_t address) const;
  // The bytes of each kept frame, in order (convenient for comparing whole sequences).
  std::vector<std::vector<std::uint8_t>> FrameBytes() const;
  const std::deque<RegisterWrite>& Writes() const { return writes_; }
  // Values written to one register, in order, from the kept writes.
  std::vector<std::uint8_t> WritesTo(std::uint32_t offset) const;

  // Counts since construction or the last ClearRecorded().
  std::uint64_t DirectionWrites() const { return directionWrites_; }
  std::uint64_t DataWrites() const { return dataWrites_; }
  std::uint64_t OtherWrites() const { return otherWrites_; }
  std::uint64_t Starts() const { return starts_; }
  std::uint64_t RepeatedStarts() const { return repeatedStarts_; }
  std::uint64_t Stops() const { return stops_; }
  std::uint64_t FramesSeen() const { return framesSeen_; }
  std::uint64_t FramesDropped() const { return framesDropped_; }
  std::uint64_t WritesDropped() const { return writesDropped_; }

  // Empties the records and zeroes the counts. Registers, line levels, an open transaction and
  // the devices' state are kept: the card itself does not change.
  void ClearRecorded();

  // The devices on the bus.
  const VirtualSynthesizer& Synthesizer() const { return synthesizer_; }
  const VirtualRdsMemoryEncoder& RdsMemoryEncoder() const { return rdsMemory_; }
  const VirtualRdsCommandEncoder& RdsCommandEncoder() const { return rdsCommand_; }

  const std::string& TracePath() const { return tracePath_; }

 private:
  bool PinDrivenHigh(std::uint8_t mask) const {
    return (direction_ & mask) != 0 && (data_ & mask) != 0;
  }
  bool LineLevel(std::uint8_t mask) const {
    return (direction_ & mask) == 0 || (data_ & mask) != 0;
  }
  // Feeds the decoder the current levels and acts on its event. Returns the event.
  I2cEvent UpdateLines();
  void EndMessage(I2cFrame::End end, std::uint8_t droppedBits);
  void Record(std::uint32_t offset, std::uint8_t value);
  void TraceByte(const char* tag, std::uint8_t value);
  void TraceMessage(const std::vector<std::uint8_t>& bytes);
  void AppendTraceLine(const char* line, std::size_t length);

  std::string tracePath_;
  std::shared_ptr<TraceSink> trace_;  // shared so that the bus stays copyable

  std::uint8_t direction_ = 0;
  std::uint8_t data_ = 0;
  std::optional<std::uint8_t> lastDirection_;
  std::optional<std::uint8_t> lastData_;

  I2cDecoder decoder_;
  std::vector<std::uint8_t> message_;  // bytes of the open message

  std::deque<I2cFrame> frames_;
  std::deque<RegisterWrite> writes_;
  std::uint64_t directionWrites_ = 0;
  std::uint64_t dataWrites_ = 0;
  std::uint64_t otherWrites_ = 0;
  std::uint64_t starts_ = 0;
  std::uint64_t repeatedStarts_ = 0;
  std::uint64_t stops_ = 0;
  std::uint64_t framesSeen_ = 0;
  std::uint64_t framesDropped_ = 0;
  std::uint64_t writesDropped_ = 0;

  VirtualSynthesizer synthesizer_;
  VirtualRdsMemoryEncoder rdsMemory_;
  VirtualRdsCommandEncoder rdsCommand_;
};

}  // namespace skyfon::sim
