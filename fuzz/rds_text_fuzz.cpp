// The RDS texts on their way from the settings store to the encoder: a stored PS or RT text of any
// content (as UTF-16, which is what the edit fields hold), coded into the 8-bit code page and laid
// out by both update sequences. The sequences keep their length and the fields their bounds
// whatever the texts, and the code page conversion loses nothing it can represent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "hw/profile.hpp"
#include "ui/main/rds_sequence.hpp"
#include "ui/main/windows1252.hpp"

namespace {

namespace rds = skyfon::rds;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "RDS texts: %s\n", what.c_str());
  std::abort();
}

// Characters as the user types them, surrogates (paired or not) included.
std::u16string Utf16(skyfon::fuzz::FuzzInput& in, std::uint32_t maxUnits) {
  std::u16string s(in.Range(0, maxUnits), u'\0');
  for (char16_t& c : s) c = in.U16();
  return s;
}

std::size_t Characters(const std::u16string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i, ++n) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
  }
  return n;
}

std::string Coded(const std::u16string& text) {
  const std::string coded = skyfon::ansi::EncodeWindows1252(text);
  if (coded.size() != Characters(text)) Fail("a character did not become exactly one byte");
  if (skyfon::ansi::EncodeWindows1252(skyfon::ansi::DecodeWindows1252(coded)) != coded) {
    Fail("the code page does not read back its own bytes");
  }
  return coded;
}

void CheckField(const std::vector<rds::MemoryWrite>& writes, std::size_t at, const std::string& text,
                std::size_t first, std::size_t count, std::uint8_t bank, std::uint8_t offset) {
  for (std::size_t i = 0; i < count; ++i) {
    const rds::MemoryWrite& w = writes[at + i];
    const std::size_t k = first + i;
    const std::uint8_t want = k < text.size() ? static_cast<std::uint8_t>(text[k]) : 0;
    if (w.bank != bank || w.offset != offset + i || w.value != want) {
      Fail("text byte " + std::to_string(k) + " went to bank " + std::to_string(w.bank) +
           " offset " + std::to_string(w.offset) + " as " + std::to_string(w.value));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skyfon::fuzz::FuzzInput in(data, size);
  rds::PanelValues panel;
  // Indexes as the lists hold them: an entry, or -1 for none.
  panel.pty = static_cast<int>(in.Range(0, 32)) - 1;
  panel.pic = static_cast<int>(in.Range(0, 15)) - 1;
  panel.pip = static_cast<int>(in.Range(0, 256)) - 1;
  panel.tp = static_cast<int>(in.Range(0, 2)) - 1;
  panel.ms = static_cast<int>(in.Range(0, 2)) - 1;
  panel.ps = Coded(Utf16(in, 24));
  panel.rt = Coded(Utf16(in, 200));

  const auto writes = rds::MemoryWrites2005(panel);
  if (writes.size() != static_cast<std::size_t>(skyfon::Profile2005.RdsUpdateCalls)) {
    Fail("the 2005 update has " + std::to_string(writes.size()) + " writes");
  }
  // PS at bank 0 offsets 16..23, RT at bank 1 and bank 2 offsets 0..31: the last 72 writes.
  CheckField(writes, writes.size() - 72, panel.ps, 0, rds::kPsLength, 0, 16);
  CheckField(writes, writes.size() - 64, panel.rt, 0, 32, 1, 0);
  CheckField(writes, writes.size() - 32, panel.rt, 32, 32, 2, 0);

  const auto commands = rds::Commands2006(panel);
  if (commands.size() != static_cast<std::size_t>(skyfon::Profile2006.RdsUpdateCalls)) {
    Fail("the 2006 update has " + std::to_string(commands.size()) + " commands");
  }
  std::size_t pauses = 0;
  bool ps = false, rt = false;
  for (const rds::Command& c : commands) {
    pauses += c.pauseAfter ? 1 : 0;
    if (c.name.empty() || c.name.find_first_of(std::string("\0\1\2", 3)) != std::string::npos) {
      Fail("a command name holds a frame byte");
    }
    ps = ps || (c.name == "PS00" && c.value == panel.ps);
    rt = rt || (c.name == "RT" && c.value == panel.rt);
  }
  if (pauses != commands.size() - 1) Fail("not every command but one is followed by a pause");
  if (!ps || !rt) Fail("PS or RT does not go out whole");
  return 0;
}
