// Flags, integers and colours as stored texts.
#include "ui/settings/text_formats.hpp"

#include <cstddef>
#include <cstdio>

namespace skyfon::settings {

namespace {

// Turns stored settings texts into flags, integers and colours, and back again. A colour text is
// first looked up by name in kColorTable; when no name matches it goes through StrToInt, so a bad
// colour fails with the same ConvertError, quoting the whole text. Writing a colour searches the
// same table by value and otherwise produces a "$" number that StrToInt reads back. The order of
// the table matters, because its first 16 rows also become StandardColors.
[[noreturn]] void NotAnInteger(const std::string& text) {
  throw ConvertError("'" + text + "' is not a valid integer value");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only ASCII letters, so the result doesn't depend on the locale. A text that is too short
// fails inside the loop; one that is too long fails at the end: "clRed" against "clRedX" stops
// with i = 5 while the size is 6.
bool EqualNoCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size()) return false;
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == b.size();
}

constexpr TColor kSystem = 0x80000000u;

// The toolkit's colour table: the 16 standard colours first (colour-box order), then the extra
// named colours and the system colours (0x80000000 + the system colour index).
struct NamedColor {
  const char* ident;
  TColor color;
};
// StandardColors copies the first 16 rows by position, so new names belong after clWhite. System
// index 25 has no row, so that colour is written as "$80000019".
constexpr NamedColor kColorTable[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clNone", 0x1FFFFFFF},
    {"clDefault", 0x20000000},
    {"clScrollBar", kSystem | 0},
    {"clBackground", kSystem | 1},
    {"clActiveCaption", kSystem | 2},
    {"clInactiveCaption", kSystem | 3},
    {"clMenu", kSystem | 4},
    {"clWindow", kSystem | 5},
    {"clWindowFrame", kSystem | 6},
    {"clMenuText", kSystem | 7},
    {"clWindowText", kSystem | 8},
    {"clCaptionText", kSystem | 9},
    {"clActiveBorder", kSystem | 10},
    {"clInactiveBorder", kSystem | 11},
    {"clAppWorkSpace", kSystem | 12},
    {"clHighlight", kSystem | 13},
    {"clHighlightText", kSystem | 14},
    {"clBtnFace", kSystem | 15},
    {"clBtnShadow", kSystem | 16},
    {"clGrayText", kSystem | 17},
    {"clBtnText", kSystem | 18},
    {"clInactiveCaptionText", kSystem | 19},
    {"clBtnHighlight", kSystem | 20},
    {"cl3DDkShadow", kSystem | 21},
    {"cl3DLight", kSystem | 22},
    {"clInfoText", kSystem | 23},
    {"clInfoBk", kSystem | 24},
    {"clHotLight", kSystem | 26},
    {"clGradientActiveCaption", kSystem | 27},
    {"clGradientInactiveCaption", kSystem | 28},
    {"clMenuHighlight", kSystem | 29},
    {"clMenuBar", kSystem | 30},
};

}  // namespace

bool IsYes(const std::string& text) { return text == "Yes"; }

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

std::string IntToStr(long long value) { return std::to_string(value); }

int StrToInt(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    // The i + 1 < n test keeps the look at the second character inside the text, so a lone "0"
    // stays decimal.
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches a text with no digits left: empty, blanks only, a lone sign, or a bare prefix such as
  // "$" or "0x".
  if (i >= n) NotAnInteger(text);

  if (hex) {
    // Up to 32 bits; the pattern is taken as a signed value, as the toolkit does.
    std::uint32_t value = 0;
    for (; i < n; ++i) {
      const int d = HexDigit(text[i]);
      // A value above 0x0FFFFFFF already fills the top four bits, and another shift would lose
      // them. "$100000000" is therefore refused at its ninth digit, while extra leading zeros do
      // no harm.
      if (d < 0 || value > 0x0FFFFFFFu) NotAnInteger(text);
      value = value << 4 | static_cast<std::uint32_t>(d);
    }
    // Unsigned subtraction wraps instead of overflowing: "-$1" becomes 0xFFFFFFFF, returned as -1.
    if (negative) value = 0u - value;
    return static_cast<int>(static_cast<std::int32_t>(value));
  }

  // The negative range reaches one further, so "-2147483648" is accepted and "2147483648" is not.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  std::uint64_t value = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') NotAnInteger(text);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value small enough that the next multiplication by ten can't
    // overflow 64 bits, however long the text is.
    if (value > limit) NotAnInteger(text);
  }
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  return static_cast<int>(signedValue);
}

const std::array<StandardColor, 16>& StandardColors() {
  // Built once, on the first call; the returned reference stays valid until the program ends.
  static const std::array<StandardColor, 16> colors = [] {
    std::array<StandardColor, 16> result{};
    for (std::size_t i = 0; i < result.size(); ++i)
      result[i] = {kColorTable[i].ident, kColorTable[i].color};
    return result;
  }();
  return colors;
}

TColor StringToColor(const std::string& text) {
  for (const NamedColor& entry : kColorTable)
    if (EqualNoCase(entry.ident, text)) return entry.color;
  // The cast restores the bit pattern: "$80000019" comes back from StrToInt as a negative int and
  // becomes 0x80000019 again. Written in decimal, the same value exceeds the signed limit and
  // throws.
  return static_cast<TColor>(StrToInt(text));
}

std::string ColorToString(TColor color) {
  for (const NamedColor& entry : kColorTable)
    if (entry.color == color) return entry.ident;
  char buffer[16];
  // The precision pads with zeros to eight digits, so 0x804020 gives "$00804020"; with the "$" and
  // the terminator that takes 10 of the 16 bytes.
  std::snprintf(buffer, sizeof buffer, "$%.8X", static_cast<unsigned>(color));
  return buffer;
}

}  // namespace skyfon::settings
