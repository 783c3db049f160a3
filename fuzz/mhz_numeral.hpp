// A frequency as a person writes it in MHz ("99.8", "100", "100.05"), read independently of the
// program's own reader so that the fuzz targets can compare the two: ASCII digits, optionally a
// point and at least one more digit, nothing else.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace skyfon::fuzz {

struct MhzNumeral {
  bool numeral = false;
  int intDigits = 0;   // digits before the point, leading zeros included
  int fracDigits = 0;  // digits after it, trailing zeros included
  // The exact value in kHz when it is a whole number of kHz below 10^9 kHz.
  std::optional<std::uint64_t> kHz;
};

inline MhzNumeral ReadMhzNumeral(const QString& text) {
  auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
  MhzNumeral n;
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size && digit(text[i])) ++i;
  const qsizetype intEnd = i;
  if (intEnd == 0) return n;
  qsizetype fracBegin = i, fracEnd = i;
  if (i < size && text[i] == QLatin1Char('.')) {
    fracBegin = ++i;
    while (i < size && digit(text[i])) ++i;
    fracEnd = i;
    if (fracEnd == fracBegin) return n;
  }
  if (i != size) return n;
  n.numeral = true;
  n.intDigits = static_cast<int>(intEnd);
  n.fracDigits = static_cast<int>(fracEnd - fracBegin);

  std::uint64_t mhz = 0;
  for (qsizetype k = 0; k < intEnd; ++k) {
    mhz = mhz * 10 + static_cast<std::uint64_t>(text[k].unicode() - '0');
    if (mhz >= 1000000) return n;  // far outside every range; the kHz would not be needed
  }
  std::uint64_t khz = 0;
  for (qsizetype k = 0; k < 3; ++k) {
    const qsizetype at = fracBegin + k;
    khz = khz * 10 + (at < fracEnd ? static_cast<std::uint64_t>(text[at].unicode() - '0') : 0);
  }
  for (qsizetype k = fracBegin + 3; k < fracEnd; ++k) {
    if (text[k] != QLatin1Char('0')) return n;  // a fraction of a kHz
  }
  n.kHz = mhz * 1000 + khz;
  return n;
}

}  // namespace skyfon::fuzz
