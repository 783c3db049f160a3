// The fuzzer's bytes, read front to back as the answers of whatever is being simulated. Once the
// bytes run out every answer is zero, so a short input still runs to the end on a well-defined
// path (the targets arrange their choices so that zero is the ordinary answer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace skyfon::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(data ? size : 0) {}

  bool Empty() const { return left_ == 0; }
  std::size_t Left() const { return left_; }

  std::uint8_t U8() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  bool Bool() { return (U8() & 1u) != 0; }
  std::uint16_t U16() {
    const auto low = U8();
    return static_cast<std::uint16_t>(low | (U8() << 8));
  }
  std::uint32_t U32() {
    const std::uint32_t low = U16();
    return low | (static_cast<std::uint32_t>(U16()) << 16);
  }
  // A value in [lo, hi] (lo <= hi), from as few bytes as the span needs.
  std::uint32_t Range(std::uint32_t lo, std::uint32_t hi) {
    const std::uint64_t span = std::uint64_t{hi} - lo + 1;
    std::uint64_t raw = 0;
    for (std::uint64_t reach = 1; reach < span; reach <<= 8) raw = (raw << 8) | U8();
    return static_cast<std::uint32_t>(lo + raw % span);
  }
  // Copies the next n bytes into out; zeros once the input has run out.
  void Fill(void* out, std::size_t n) {
    const std::size_t take = n < left_ ? n : left_;
    if (take != 0) std::memcpy(out, data_, take);
    if (n > take) std::memset(static_cast<std::uint8_t*>(out) + take, 0, n - take);
    data_ += take;
    left_ -= take;
  }
  // The rest of the input.
  const std::uint8_t* Rest() const { return data_; }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace skyfon::fuzz
