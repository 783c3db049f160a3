// Decodes a bit-banged I2C bus from the levels of its two lines, one sample per change of the
// card's AUX registers. Pure protocol logic: it knows nothing of registers, devices or traces.
#pragma once

#include <cstdint>

namespace skyfon::sim {

struct I2cEvent {
  enum class Kind : std::uint8_t {
    None,           // nothing of meaning on the bus
    Start,          // SDA fell while SCL was high, with no transaction open
    RepeatedStart,  // the same inside an open transaction: the bytes so far form one message
    Stop,           // SDA rose while SCL was high, inside a transaction
    // For RepeatedStart and Stop, value is the number of data bits of an unfinished byte that
    // the condition cut off (0 to 7); they are dropped.
    Bit,            // one of the first seven data bits of a byte was clocked in
    Byte,           // the eighth data bit completed a byte: value holds it
    Ack             // the ninth clock of a byte (the acknowledge), whose level is not looked at
  };
  Kind kind = Kind::None;
  std::uint8_t value = 0;
};

// Rules, for sequences that a well-behaved master never makes as well as for the usual ones:
// - Levels start high (the lines are pulled up) and a sample is compared with the previous one.
// - When both lines change in one sample, the SDA change is judged against the previous SCL
//   level first and the SCL change after it. Either way one sample yields at most one event.
// - Data bits are sampled on the rising edge of SCL, most significant bit first; the eighth
//   completes the byte, the ninth rising edge is the acknowledge clock and is not sampled.
// - Clocks, and SDA rising with SCL high, while no transaction is open mean nothing.
// - A start inside an open transaction is a repeated start: it ends the message so far and
//   begins the next one with a fresh byte.
// - A stop or repeated start in the middle of a byte drops the bits of that byte clocked so far
//   and says how many in the event. The rising clock that sets up the condition (SCL must be
//   high for it) is not counted as one of them.
// - A byte is complete on its eighth rising clock, even if a stop or repeated start follows it
//   at once: seven data bits and the set-up clock of a stop make a byte, as a receiver on the
//   bus would latch it.
// The decoder holds a fixed amount of state: nothing it does allocates.
class I2cDecoder {
 public:
  I2cEvent Sample(bool sda, bool scl);

  bool InTransaction() const { return inTransaction_; }
  // Data bits of the current byte clocked so far (0 to 7), or 8 while waiting for the
  // acknowledge clock.
  int PendingBits() const { return bitIndex_; }
  bool Sda() const { return sda_; }
  bool Scl() const { return scl_; }

 private:
  bool sda_ = true;
  bool scl_ = true;
  bool inTransaction_ = false;
  int bitIndex_ = 0;  // 0..7: next data bit; 8: next clock is the acknowledge
  std::uint8_t shift_ = 0;
};

}  // namespace skyfon::sim
