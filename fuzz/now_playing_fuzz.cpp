// The live radiotext made of a now-playing file: a template of any UTF-16 units (lone surrogates
// and control characters too) and file bytes of any content become the RT. Whatever they hold,
// the RT fits the field, is whole UTF-16 (no surrogate half), holds no control character, keeps
// the title where the template puts it, and is empty exactly when the title is blank (the window
// then keeps the RT it has).
//
// Input: one byte for the template's length in units (0..80), that many units (two bytes each,
// low byte first), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "ui/main/now_playing_text.hpp"

namespace {

namespace np = skyfon::now_playing;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "now-playing text: %s\n", what.c_str());
  std::abort();
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whole UTF-16 without control characters; `what` names the text in a failure.
void CheckUnits(const std::u16string& s, const char* what) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (IsControl(s[i])) Fail(std::string(what) + " holds control character " + std::to_string(s[i]));
    if (IsHigh(s[i])) {
      if (i + 1 >= s.size() || !IsLow(s[i + 1])) {
        Fail(std::string(what) + " has a lone high surrogate at " + std::to_string(i));
      }
      ++i;
    } else if (IsLow(s[i])) {
      Fail(std::string(what) + " has a lone low surrogate at " + std::to_string(i));
    }
  }
}

bool PrintableAscii(std::string_view s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skyfon::fuzz::FuzzInput in(data, size);
  std::u16string pattern(in.Range(0, 80), u'\0');
  for (char16_t& c : pattern) c = in.U16();
  const std::string content(reinterpret_cast<const char*>(in.Rest()), in.Left());

  const std::u16string title = np::Title(content);
  const std::u16string rt = np::RadioText(content, pattern);

  CheckUnits(title, "the title");
  CheckUnits(rt, "the RT");
  if (rt.size() > np::kRadioTextUnits) Fail("the RT has " + std::to_string(rt.size()) + " units");
  if (rt.empty() != title.empty()) {
    Fail(rt.empty() ? "a title that is not blank gave an empty RT" : "a blank title gave an RT");
  }
  if (!title.empty() && (title.front() == u' ' || title.back() == u' ')) {
    Fail("the title keeps a surrounding blank");
  }
  // Only the first line counts.
  const std::size_t end = content.find('\n');
  if (end != std::string::npos && np::Title(content.substr(0, end)) != title) {
    Fail("what follows the first line changed the title");
  }
  // A plain first line is the title as it stands, trimmed.
  const std::string_view first = std::string_view(content).substr(0, end);
  if (PrintableAscii(first)) {
    const std::size_t from = first.find_first_not_of(' ');
    std::u16string plain;
    if (from != std::string_view::npos) {
      const std::string_view trimmed = first.substr(from, first.find_last_not_of(' ') - from + 1);
      plain.assign(trimmed.begin(), trimmed.end());
    }
    if (title != plain) Fail("a plain line did not stay as it was");
  }
  if (title.empty()) return 0;

  // The title alone, or a template with room: the title is where the template's first %s is
  // (unless cutting there would split its first character).
  if (pattern.empty() || np::TemplateProblem(pattern).empty()) {
    const std::size_t at = pattern.empty() ? 0 : pattern.find(u"%s");
    const bool splitAtEnd = at + 1 == np::kRadioTextUnits && IsHigh(title.front());
    if (!splitAtEnd && (rt.size() <= at || rt[at] != title.front())) {
      Fail("the title does not start at unit " + std::to_string(at));
    }
    if (pattern.empty() && rt != np::CutToUnits(title, np::kRadioTextUnits)) {
      Fail("without a template the RT is not the title cut to the field");
    }
  }
  return 0;
}
