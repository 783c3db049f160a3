// The simulated card's bus watcher on any sequence of register writes: pin writes at random,
// writes to offsets that drive no pin, and well-formed I2C messages mixed in. The watcher never
// crashes or grows without bound, a well-formed message after any garbage arrives intact, and the
// trace file says exactly what the records say, in the documented line format.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "sim/aux_bus.hpp"

namespace {

using skyfon::sim::AuxBus;
using skyfon::sim::I2cFrame;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bus watcher: %s\n", what.c_str());
  std::abort();
}

const std::string& TracePath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/skyfon-fuzz-aux-bus-" +
           std::to_string(::getpid()) + ".trace";
  }();
  return path;
}

// Drives the watcher and keeps its own account of what the trace must hold.
class Driver {
 public:
  explicit Driver(AuxBus& bus) : bus_(bus) {}

  void Write(std::uint32_t offset, std::uint8_t value) {
    const bool openBefore = bus_.InTransaction();
    const std::uint64_t framesBefore = bus_.FramesSeen();
    bus_.OnRegisterWrite(offset, value);
    ++writes_;
    if (offset == AuxBus::kDirectionOffset) {
      direction_ = value;
      expected_.push_back(Hex("dir", value));
    } else if (offset == AuxBus::kDataOffset) {
      data_ = value;
      if (!openBefore && !bus_.InTransaction()) expected_.push_back(Hex("data", value));
    }
    // A write ends at most one message; its line follows the "dir" line of the same write (a
    // data write that ends a message had a transaction open, so it has no line of its own).
    if (bus_.FramesSeen() == framesBefore + 1) {
      std::string line = "i2c";
      for (std::uint8_t b : bus_.Frames().back().bytes) line += Hex("", b);
      expected_.push_back(line);
    } else if (bus_.FramesSeen() != framesBefore) {
      Fail("one write ended several messages");
    }
    if (bus_.Direction() != direction_ || bus_.Data() != data_) Fail("register copy differs");
  }

  // A master that keeps to the protocol: lines made outputs, bus brought to idle (which may end
  // whatever the garbage before left open), start, bytes with acknowledge clocks, stop.
  void Message(const std::vector<std::uint8_t>& bytes) {
    Write(AuxBus::kDirectionOffset, 0x2F);
    SetLine(AuxBus::kSdaMask, true);
    SetLine(AuxBus::kSclMask, true);
    SetLine(AuxBus::kSdaMask, false);  // start
    SetLine(AuxBus::kSclMask, false);
    for (std::uint8_t b : bytes) {
      for (int bit = 7; bit >= 0; --bit) {
        SetLine(AuxBus::kSdaMask, ((b >> bit) & 1) != 0);
        SetLine(AuxBus::kSclMask, true);
        SetLine(AuxBus::kSclMask, false);
      }
      SetLine(AuxBus::kSdaMask, true);  // acknowledge clock, never sampled
      SetLine(AuxBus::kSclMask, true);
      SetLine(AuxBus::kSclMask, false);
    }
    SetLine(AuxBus::kSdaMask, false);  // stop
    SetLine(AuxBus::kSclMask, true);
    SetLine(AuxBus::kSdaMask, true);
    if (bus_.InTransaction()) Fail("a stop left the transaction open");
    const I2cFrame& f = bus_.Frames().back();
    if (f.bytes != bytes || f.end != I2cFrame::End::Stop || f.droppedBits != 0) {
      Fail("a well-formed message of " + std::to_string(bytes.size()) + " bytes arrived as " +
           std::to_string(f.bytes.size()) + " bytes");
    }
  }

  std::uint64_t writes() const { return writes_; }
  const std::vector<std::string>& expected() const { return expected_; }

 private:
  static std::string Hex(const char* tag, std::uint8_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s(tag);
    s += ' ';
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
    return s;
  }
  void SetLine(std::uint8_t mask, bool high) {
    const std::uint8_t next =
        high ? static_cast<std::uint8_t>(data_ | mask) : static_cast<std::uint8_t>(data_ & ~mask);
    if (next != data_) Write(AuxBus::kDataOffset, next);
  }

  AuxBus& bus_;
  std::uint8_t direction_ = 0, data_ = 0;
  std::uint64_t writes_ = 0;
  std::vector<std::string> expected_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skyfon::fuzz::FuzzInput in(data, size);
  const bool traced = in.Bool();
  if (traced) std::fclose(std::fopen(TracePath().c_str(), "w"));
  std::vector<std::string> expected;
  {
    AuxBus bus(traced ? TracePath() : std::string());
    Driver driver(bus);
    while (!in.Empty()) {
      const std::uint32_t op = in.Range(0, 15);
      if (op < 10) {
        driver.Write(AuxBus::kDataOffset, in.U8());
      } else if (op < 13) {
        driver.Write(AuxBus::kDirectionOffset, in.U8());
      } else if (op == 13) {
        driver.Write(in.U32(), in.U8());  // no pin there
      } else {
        std::vector<std::uint8_t> message(in.Range(0, 40));
        in.Fill(message.data(), message.size());
        driver.Message(message);
      }
    }
    if (bus.DirectionWrites() + bus.DataWrites() + bus.OtherWrites() != driver.writes()) {
      Fail("writes were lost from the counts");
    }
    if (bus.Frames().size() > AuxBus::kMaxKeptFrames || bus.Writes().size() > AuxBus::kMaxKeptWrites) {
      Fail("records grew past their bound");
    }
    for (const I2cFrame& f : bus.Frames()) {
      if (f.droppedBits > 7) Fail("a frame dropped more than seven bits");
    }
    expected = driver.expected();
  }
  if (traced) {
    std::ifstream trace(TracePath());
    std::string line;
    std::size_t i = 0;
    while (std::getline(trace, line)) {
      if (i >= expected.size() || line != expected[i]) {
        Fail("trace line " + std::to_string(i + 1) + " is \"" + line + "\", expected \"" +
             (i < expected.size() ? expected[i] : std::string("(end)")) + "\"");
      }
      ++i;
    }
    if (i != expected.size()) Fail("the trace ends after " + std::to_string(i) + " lines");
  }
  return 0;
}
