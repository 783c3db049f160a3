// A title from the now-playing file or a media player as the card's character set carries it
// (text::CarriedTitle), over any UTF-16 units (lone surrogates, marks without a letter, brackets
// and separators in any order). Whatever the title holds, the result holds only what the set
// carries, no blank at either end and no two blanks in a row where the title lost characters, a
// letter or a digit unless it is empty, and a title the set carries whole comes back as it was
// (composed).
//
// Input: UTF-16 units, two bytes each, low byte first; the first byte's lowest bit chooses the set
// (Windows-1252 or printable ASCII).
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "ui/main/carried_text.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/main/windows1252.hpp"

namespace {

[[noreturn]] void Fail(const std::string& what, const QString& title, const QString& got) {
  std::fprintf(stderr, "carried title: %s (title \"%s\", result \"%s\")\n", what.c_str(),
               title.toUtf8().constData(), got.toUtf8().constData());
  std::abort();
}

bool Windows1252(char32_t c) {
  const std::u16string one = skyfon::text::OneCharacter(c).toStdU16String();
  return skyfon::ansi::DecodeWindows1252(skyfon::ansi::EncodeWindows1252(one)) == one;
}
bool Ascii(char32_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skyfon::fuzz::FuzzInput in(data, size);
  const bool ascii = in.Bool();
  std::u16string units;
  while (in.Left() >= 2 && units.size() < 512) units += static_cast<char16_t>(in.U16());
  const QString title = QString::fromStdU16String(units);
  const skyfon::text::Carries carries = ascii ? skyfon::text::Carries(Ascii) : Windows1252;

  const QString got = skyfon::text::CarriedTitle(title, carries);
  const std::u32string points = got.toStdU32String();
  for (const char32_t c : points) {
    if (!carries(c)) Fail("a character the set lacks is left", title, got);
  }
  const QString composed = title.normalized(QString::NormalizationForm_C);
  bool whole = true;
  for (const char32_t c : composed.toStdU32String()) whole = whole && carries(c);
  if (whole) {
    if (got != composed) Fail("a title the set carries whole was changed", title, got);
    return 0;
  }
  if (got.isEmpty()) return 0;
  if (got.front().isSpace() || got.back().isSpace()) Fail("a blank at an end", title, got);
  for (qsizetype i = 1; i < got.size(); ++i) {
    if (got[i].isSpace() && got[i - 1].isSpace()) Fail("two blanks in a row", title, got);
  }
  bool readable = false;
  for (const char32_t c : points) readable = readable || QChar::isLetterOrNumber(c);
  if (!readable) Fail("nothing readable, yet not empty", title, got);
  return 0;
}
