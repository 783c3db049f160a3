// The text conversions applied to what the settings store hands back: the strict integer
// conversion, the colour conversion, the flag test and the frequency text. Any text gives a value
// or the documented conversion error, never a crash, and the conversions agree with each other:
// what one side writes, the other reads back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "fuzz_input.hpp"
#include "hw/build_profile.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/text_formats.hpp"

namespace {

namespace st = skyfon::settings;
namespace fq = skyfon::freq;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "text conversions: %s\n", what.c_str());
  std::abort();
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Equal but for the case of ASCII letters.
bool SameLetters(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An exception's text ends at its first zero character, as any C string does.
bool SameMessage(const std::exception& e, const std::string& expected) {
  return std::strcmp(e.what(), expected.c_str()) == 0;
}

// StrToInt, or nothing when it refuses with its documented message.
bool TryStrToInt(const std::string& text, int& value) {
  try {
    value = st::StrToInt(text);
    return true;
  } catch (const st::ConvertError& e) {
    if (!SameMessage(e, "'" + text + "' is not a valid integer value")) {
      Fail("StrToInt(" + Quoted(text) + ") failed with " + Quoted(e.what()));
    }
    return false;
  }
}

bool TryStringToColor(const std::string& text, st::TColor& value) {
  try {
    value = st::StringToColor(text);
    return true;
  } catch (const st::ConvertError& e) {
    if (!SameMessage(e, "'" + text + "' is not a valid integer value")) {
      Fail("StringToColor(" + Quoted(text) + ") failed with " + Quoted(e.what()));
    }
    return false;
  }
}

// Plain decimal text: blanks, an optional sign, digits and nothing else. Its value must convert
// exactly when it fits 32 bits signed.
void CheckPlainDecimal(const std::string& text, bool converted, int value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return;
  // "0x1F" and friends are hexadecimal, not decimal.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) return;
  long double magnitude = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return;
    magnitude = magnitude * 10 + (text[k] - '0');
  }
  const long double exact = negative ? -magnitude : magnitude;
  const bool fits = exact >= std::numeric_limits<int>::min() && exact <= std::numeric_limits<int>::max();
  if (fits != converted) {
    Fail("StrToInt(" + Quoted(text) + (converted ? ") converted an out-of-range number"
                                                 : ") refused a 32-bit decimal"));
  }
  if (fits && static_cast<long double>(value) != exact) {
    Fail("StrToInt(" + Quoted(text) + ") gave " + std::to_string(value));
  }
}

void CheckNumber(int v) {
  int back = 0;
  const std::string dec = st::IntToStr(v);
  if (!TryStrToInt(dec, back) || back != v) Fail("IntToStr/StrToInt round trip of " + dec);
  if (!TryStrToInt("  " + dec, back) || back != v) Fail("leading blanks before " + dec);
  char hex[16];
  std::snprintf(hex, sizeof hex, "$%08X", static_cast<unsigned>(v));
  if (!TryStrToInt(hex, back) || back != v) Fail(std::string("hexadecimal ") + hex);
  if (TryStrToInt(dec + "x", back)) Fail("a letter after " + dec + " was accepted");
}

void CheckColor(st::TColor c) {
  const std::string text = st::ColorToString(c);
  st::TColor back = 0;
  if (!TryStringToColor(text, back) || back != c) Fail("ColorToString/StringToColor of " + text);
}

void CheckFrequency(std::uint32_t kHz) {
  using skyfon::FrequencyDigitsRule;
  const std::string exact = fq::FrequencyText(kHz, FrequencyDigitsRule::KhzMod1000);
  const std::string tens = fq::FrequencyText(kHz, FrequencyDigitsRule::HundredsTensZero);
  for (const std::string* t : {&exact, &tens}) {
    if (t->size() < 8 || t->compare(t->size() - 3, 3, "MHz") != 0 || (*t)[t->size() - 7] != '.') {
      Fail("frequency text " + Quoted(*t) + " of " + std::to_string(kHz));
    }
  }
  if (kHz >= 86000 && kHz <= 108000 && (exact.size() < 9 || exact.size() > 10)) {
    Fail("frequency text " + Quoted(exact) + " does not fit the display");
  }
  if (kHz <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    if (fq::ReadFrequencyText(exact) != kHz) Fail("reading back " + Quoted(exact));
    if (fq::ReadFrequencyText(tens) != kHz - kHz % 10) Fail("reading back " + Quoted(tens));
  }
}

void CheckWrap(std::uint32_t value, std::int32_t delta) {
  const auto& p = skyfon::BuildProfile;
  const std::uint32_t f = fq::WrapFrequency(value, delta, p.LowerBoundKHz, p.UpperBoundKHz);
  const std::uint32_t sum = value + static_cast<std::uint32_t>(delta);
  const bool inside = sum >= p.LowerBoundKHz && sum <= p.UpperBoundKHz;
  if (f < p.LowerBoundKHz || f > p.UpperBoundKHz || (inside && f != sum)) {
    Fail("wrap of " + std::to_string(value) + " by " + std::to_string(delta) + " gave " +
         std::to_string(f));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input is the stored text; its first bytes also serve as numbers.
  const std::string text(reinterpret_cast<const char*>(data), size);
  skyfon::fuzz::FuzzInput in(data, size);
  const std::uint32_t n1 = in.U32(), n2 = in.U32();

  int value = 0;
  const bool converted = TryStrToInt(text, value);
  CheckPlainDecimal(text, converted, value);
  if (converted && text.find_first_not_of("0123456789") == std::string::npos &&
      (text == "0" || text[0] != '0') && st::IntToStr(value) != text) {
    Fail("StrToInt(" + Quoted(text) + ") gave " + std::to_string(value));
  }

  st::TColor color = 0;
  if (TryStringToColor(text, color)) {
    CheckColor(color);
  } else if (converted) {
    Fail("StringToColor refused " + Quoted(text) + ", a valid number");
  }
  for (const auto& standard : st::StandardColors()) {
    if (SameLetters(text, standard.ident) && color != standard.color) {
      Fail("StringToColor(" + Quoted(text) + ") is not " + standard.ident);
    }
  }

  if (st::IsYes(text) != (text == "Yes")) Fail("IsYes(" + Quoted(text) + ")");

  const std::uint32_t kHz = fq::ReadFrequencyText(text);
  (void)kHz;
  if (fq::TrayHint(text) != "Skyfon at " + text) Fail("tray hint of " + Quoted(text));

  // The Windows autostart value: any stored text names some program; a path (which cannot hold a
  // double quote) written by the store names that path again.
  (void)st::autostart::ProgramOfRunValue(text);
  std::string path = text;
  path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
  path.erase(std::find(path.begin(), path.end(), '\0'), path.end());
  if (st::autostart::ProgramOfRunValue(st::autostart::RunValue(path)) != path) {
    Fail("the Run value for " + Quoted(path) + " names another program");
  }

  CheckNumber(static_cast<int>(n1));
  CheckColor(n2);
  CheckFrequency(n1);
  CheckFrequency(86000 + n2 % 22001);
  CheckWrap(n1, static_cast<std::int32_t>(n2));
  CheckWrap(86000 + n1 % 22001, static_cast<std::int32_t>(n2 % 2001) - 1000);
  return 0;
}
