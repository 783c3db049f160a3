// I2C line decoder: start and stop conditions, data bits and acknowledge clocks.
#include "sim/i2c_decoder.hpp"

namespace skyfon::sim {

I2cEvent I2cDecoder::Sample(bool sda, bool scl) {
  const bool sdaBefore = sda_;
  const bool sclBefore = scl_;
  sda_ = sda;
  scl_ = scl;

  // SDA first, judged against the SCL level it changed under.
  if (sda != sdaBefore && sclBefore) {
    // Bits of a byte that never reached its eighth clock are dropped; a byte that only lacks
    // its acknowledge clock has already been reported. SCL is high here, so the latest rising
    // edge was the clock that sets up this condition, not a data bit.
    const auto dropped =
        static_cast<std::uint8_t>(bitIndex_ > 0 && bitIndex_ < 8 ? bitIndex_ - 1 : 0);
    if (!sda) {
      const bool repeated = inTransaction_;
      inTransaction_ = true;
      bitIndex_ = 0;
      shift_ = 0;
      if (!repeated) return {I2cEvent::Kind::Start, 0};
      return {I2cEvent::Kind::RepeatedStart, dropped};
    }
    if (inTransaction_) {
      inTransaction_ = false;
      bitIndex_ = 0;
      shift_ = 0;
      return {I2cEvent::Kind::Stop, dropped};
    }
    return {};
  }

  // Then a rising clock edge.
  if (scl && !sclBefore && inTransaction_) {
    if (bitIndex_ == 8) {
      bitIndex_ = 0;
      shift_ = 0;
      return {I2cEvent::Kind::Ack, 0};
    }
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda ? 1 : 0));
    ++bitIndex_;
    if (bitIndex_ == 8) return {I2cEvent::Kind::Byte, shift_};
    return {I2cEvent::Kind::Bit, 0};
  }
  return {};
}

}  // namespace skyfon::sim
