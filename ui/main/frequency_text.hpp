// The frequency text: how the window shows and stores a tuned frequency ("100.000MHz"), how it
// reads such a text back, and how a tuning step wraps at the window's bounds. Plain C++ so that
// it can be tested and fuzzed without the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hw/profile.hpp"

namespace skyfon::freq {

// What a text that does not read as a number is taken as (it lies below every lower bound, so a
// step from it wraps to the upper bound).
inline constexpr std::uint32_t kUnreadableKHz = 10000;

// "<MHz>.<three digits>MHz". The MHz part is kHz div 1000 without leading zeros; the digits follow
// the build's rule (kHz mod 1000 zero padded, or its hundreds and tens digit followed by "0").
std::string FrequencyText(std::uint32_t kHz, FrequencyDigitsRule rule);

// Reads a display text back: the first "MHz" and then the first "." are removed, and the rest is
// converted as a strict integer (the conversion of the settings' numbers). A negative number is
// taken modulo 2^32; anything that does not convert gives kUnreadableKHz.
std::uint32_t ReadFrequencyText(std::string_view text);

// value + delta in unsigned 32-bit arithmetic, then: above upper -> lower; below lower -> upper.
std::uint32_t WrapFrequency(std::uint32_t valueKHz, std::int32_t deltaKHz, std::uint32_t lowerKHz,
                            std::uint32_t upperKHz);

// The tray icon's hint for a display text.
std::string TrayHint(std::string_view displayText);

}  // namespace skyfon::freq
