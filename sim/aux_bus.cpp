// The simulated card's AUX pins: registers, line levels, I2C messages, devices and trace.
#include "sim/aux_bus.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace skyfon::sim {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& line, std::uint8_t value) {
  line.push_back(kHex[value >> 4]);
  line.push_back(kHex[value & 0x0F]);
}

}  // namespace

AuxBus::AuxBus(std::string tracePath) : tracePath_(std::move(tracePath)) {
  if (tracePath_.empty()) return;
  std::FILE* file = std::fopen(tracePath_.c_str(), "a");
  if (file == nullptr) {
    const int error = errno;
    std::fprintf(stderr, "Simulated card: cannot open the trace file \"%s\" (%s); no trace.\n",
                 tracePath_.c_str(), std::strerror(error));
    return;
  }
  trace_.reset(file, [](std::FILE* f) { std::fclose(f); });
}

void AuxBus::OnRegisterWrite(std::uint32_t offset, std::uint8_t value) {
  Record(offset, value);
  if (offset == kDirectionOffset) {
    ++directionWrites_;
    direction_ = value;
    lastDirection_ = value;
    TraceByte("dir", value);
    UpdateLines();
  } else if (offset == kDataOffset) {
    ++dataWrites_;
    data_ = value;
    lastData_ = value;
    const bool openBefore = decoder_.InTransaction();
    const I2cEvent event = UpdateLines();
    // The write that makes a start belongs to the transaction; so does the one that ends it.
    if (!openBefore && event.kind != I2cEvent::Kind::Start) TraceByte("data", value);
  } else {
    ++otherWrites_;
  }
}

I2cEvent AuxBus::UpdateLines() {
  const I2cEvent event = decoder_.Sample(LineLevel(kSdaMask), LineLevel(kSclMask));
  switch (event.kind) {
    case I2cEvent::Kind::Start:
      ++starts_;
      message_.clear();
      break;
    case I2cEvent::Kind::RepeatedStart:
      ++repeatedStarts_;
      EndMessage(I2cFrame::End::RepeatedStart, event.value);
      break;
    case I2cEvent::Kind::Stop:
      ++stops_;
      EndMessage(I2cFrame::End::Stop, event.value);
      break;
    case I2cEvent::Kind::Byte:
      message_.push_back(event.value);
      break;
    case I2cEvent::Kind::None:
    case I2cEvent::Kind::Bit:
    case I2cEvent::Kind::Ack:
      break;
  }
  return event;
}

void AuxBus::EndMessage(I2cFrame::End end, std::uint8_t droppedBits) {
  I2cFrame frame;
  frame.end = end;
  frame.droppedBits = droppedBits;
  if (!message_.empty()) {
    const std::span<const std::uint8_t> bytes(message_);
    switch (message_.front()) {
      case VirtualSynthesizer::kAddress:
        frame.target = I2cFrame::Target::Synthesizer;
        frame.accepted = synthesizer_.OnMessage(bytes);
        break;
      case VirtualRdsMemoryEncoder::kAddress:
        frame.target = I2cFrame::Target::RdsMemory;
        frame.accepted = rdsMemory_.OnMessage(bytes);
        break;
      case VirtualRdsCommandEncoder::kAddress:
        frame.target = I2cFrame::Target::RdsCommand;
        frame.accepted = rdsCommand_.OnMessage(bytes);
        break;
      default:
        break;
    }
  }
  TraceMessage(message_);
  frame.bytes = std::move(message_);
  message_.clear();

  ++framesSeen_;
  if (frames_.size() == kMaxKeptFrames) {
    frames_.pop_front();
    ++framesDropped_;
  }
  frames_.push_back(std::move(frame));
}

void AuxBus::Record(std::uint32_t offset, std::uint8_t value) {
  if (writes_.size() == kMaxKeptWrites) {
    writes_.pop_front();
    ++writesDropped_;
  }
  writes_.push_back({offset, value});
}

void AuxBus::TraceByte(const char* tag, std::uint8_t value) {
  if (!trace_) return;
  char line[16];
  std::snprintf(line, sizeof line, "%s %c%c\n", tag, kHex[value >> 4], kHex[value & 0x0F]);
  std::fputs(line, trace_.get());
  std::fflush(trace_.get());
}

void AuxBus::TraceMessage(const std::vector<std::uint8_t>& bytes) {
  if (!trace_) return;
  std::string line = "i2c";
  line.reserve(3 + 3 * bytes.size() + 1);
  for (std::uint8_t b : bytes) {
    line.push_back(' ');
    AppendHex(line, b);
  }
  line.push_back('\n');
  std::fputs(line.c_str(), trace_.get());
  std::fflush(trace_.get());
}

std::vector<I2cFrame> AuxBus::FramesTo(std::uint8_t address) const {
  std::vector<I2cFrame> result;
  for (const I2cFrame& frame : frames_) {
    if (frame.Address() == address) result.push_back(frame);
  }
  return result;
}

std::vector<std::vector<std::uint8_t>> AuxBus::FrameBytes() const {
  std::vector<std::vector<std::uint8_t>> result;
  result.reserve(frames_.size());
  for (const I2cFrame& frame : frames_) result.push_back(frame.bytes);
  return result;
}

std::vector<std::uint8_t> AuxBus::WritesTo(std::uint32_t offset) const {
  std::vector<std::uint8_t> result;
  for (const RegisterWrite& write : writes_) {
    if (write.offset == offset) result.push_back(write.value);
  }
  return result;
}

void AuxBus::ClearRecorded() {
  frames_.clear();
  writes_.clear();
  directionWrites_ = dataWrites_ = otherWrites_ = 0;
  starts_ = repeatedStarts_ = stops_ = 0;
  framesSeen_ = framesDropped_ = writesDropped_ = 0;
}

}  // namespace skyfon::sim
