// The text forms of stored values: flags ("Yes"/"No"), integers (with the toolkit's strict
// text-to-integer rules) and colours (the toolkit's colour identifiers, else a number).
// Plain C++, no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace skyfon::settings {

// A text that is not an integer: "'%s' is not a valid integer value".
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Only the exact text "Yes" is on; "yes", "YES", "No", "empty" and anything else are off.
bool IsYes(const std::string& text);
const char* YesNo(bool on);

// Decimal, a minus sign for negatives, no leading zeros.
std::string IntToStr(long long value);

// Strict text-to-integer: leading blanks, an optional sign, then decimal digits or a hexadecimal
// number after "$" (also "0x"/"x"). Nothing may follow the digits. Decimal must fit 32 bits
// signed; hexadecimal may use all 32 bits ("$FFFFFFFF" is -1). Throws ConvertError.
int StrToInt(const std::string& text);

// Colour value: lowest byte red, then green, then blue. Values with the top bit set name system
// colours of the toolkit (clBtnFace and friends); clNone and clDefault have their own values.
using TColor = std::uint32_t;

struct StandardColor {
  const char* ident;
  TColor color;
};

// The 16 standard colours in the order of the colour boxes (clBlack ... clWhite).
const std::array<StandardColor, 16>& StandardColors();

// A colour identifier of the toolkit's colour table (letter case ignored), else StrToInt of the
// text as a colour number. Throws ConvertError with StrToInt's message.
TColor StringToColor(const std::string& text);

// The identifier when the colour has one, else "$00BBGGRR" (eight upper-case hex digits).
std::string ColorToString(TColor color);

}  // namespace skyfon::settings
