// The two update sequences of the RDS encoder.
#include "ui/main/rds_sequence.hpp"

#include "ui/settings/text_formats.hpp"

namespace skyfon::rds {
namespace {

std::uint8_t Low8(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

std::string Decimal(int value) { return settings::IntToStr(value); }

// Character k (0-based) of a text placed in a field: the text's own code, or 0 past its end.
void AppendField(std::vector<MemoryWrite>& out, const std::string& text, std::size_t first,
                 std::size_t count, std::uint8_t bank, std::uint8_t firstOffset) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = first + i;
    const bool inText = k < text.size();
    out.push_back({inText ? std::string(1, text[k]) : std::string(), bank,
                   static_cast<std::uint8_t>(firstOffset + i),
                   inText ? static_cast<std::uint8_t>(text[k]) : std::uint8_t{0}});
  }
}

// The value a position of the 2005 encoder's memory holds.
std::optional<Part> PartAt(std::uint8_t bank, std::uint8_t offset) {
  if (bank == 1 || bank == 2) return Part::Rt;
  if (offset >= 16 && offset < 16 + kPsLength) return Part::Ps;
  switch (offset) {
    case 4:
    case 14:
      return Part::Pty;
    case 5:
      return Part::Tp;
    case 7:
      return Part::Ms;
    case 8:
    case 9:
      return Part::Pi;
    default:
      return std::nullopt;
  }
}

// The value a command of the 2006+ encoder carries.
std::optional<Part> PartOf(const std::string& name) {
  if (name == "PS00") return Part::Ps;
  if (name == "RT") return Part::Rt;
  if (name == "PTY") return Part::Pty;
  if (name == "TP") return Part::Tp;
  if (name == "MS") return Part::Ms;
  if (name == "CCEA" || name == "PREF") return Part::Pi;
  return std::nullopt;
}

std::string Numbered(const char* prefix, int n) {
  return prefix + std::string(n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

std::vector<MemoryWrite> MemoryWrites2005(const PanelValues& p) {
  std::vector<MemoryWrite> w;
  w.reserve(83);
  w.push_back({Decimal(p.pty), 0, 4, Low8(p.pty)});
  w.push_back({Decimal(p.tp), 0, 5, Low8(p.tp)});
  w.push_back({"0", 0, 6, 0});
  w.push_back({Decimal(p.ms), 0, 7, Low8(p.ms)});
  // The country code's digit is its index plus one; the caption shows the index.
  w.push_back({Decimal(p.pic), 0, 8, Low8(p.pic + 1)});
  w.push_back({Decimal(p.pip), 0, 9, Low8(p.pip)});
  w.push_back({"1", 0, 10, 1});
  w.push_back({"0", 0, 11, 0});
  w.push_back({"1", 0, 12, 1});
  w.push_back({"1", 0, 13, 1});
  w.push_back({Decimal(p.pty), 0, 14, Low8(p.pty)});
  AppendField(w, p.ps, 0, kPsLength, 0, 16);
  AppendField(w, p.rt, 0, 32, 1, 0);
  AppendField(w, p.rt, 32, 32, 2, 0);
  return w;
}

std::vector<Command> Commands2006(const PanelValues& p) {
  std::vector<Command> c;
  c.reserve(92);
  c.push_back({"PS00", p.ps, std::nullopt, true});
  for (int n = 1; n <= 39; ++n) {
    const std::string name = Numbered("PS", n);
    c.push_back({name, n < 10 ? "Hello   " : "Hello", name, true});
  }
  c.push_back({"PD00", "5", std::nullopt, false});
  for (int n = 1; n <= 39; ++n) {
    const std::string name = Numbered("PD", n);
    c.push_back({name, "0", name, true});
  }
  c.push_back({"PTY", Decimal(p.pty), "PTY", true});
  c.push_back({"TP", Decimal(p.tp), "TP", true});
  c.push_back({"TA", "0", "TA", true});
  c.push_back({"MS", Decimal(p.ms), "MS", true});
  c.push_back({"CCEA", Decimal(p.pic), Decimal(p.pic), true});
  c.push_back({"PREF", Decimal(p.pip), Decimal(p.pip), true});
  c.push_back({"DID0", "1", "1", true});
  c.push_back({"DID1", "0", "0", true});
  c.push_back({"DID2", "1", "1", true});
  c.push_back({"DID3", "1", "1", true});
  c.push_back({"AF1", "G", "AF", true});
  c.push_back({"RT", p.rt, "RT", true});
  return c;
}

std::vector<MemoryWrite> MemoryWrites2005(const PanelValues& p, Part part) {
  std::vector<MemoryWrite> out;
  for (const MemoryWrite& w : MemoryWrites2005(p)) {
    if (PartAt(w.bank, w.offset) == part) out.push_back(w);
  }
  return out;
}

std::vector<Command> Commands2006(const PanelValues& p, Part part) {
  std::vector<Command> out;
  for (const Command& c : Commands2006(p)) {
    if (PartOf(c.name) == part) out.push_back(c);
  }
  return out;
}

}  // namespace skyfon::rds
