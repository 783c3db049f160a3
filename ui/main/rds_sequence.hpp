// What "Update RDS" sends to the card's RDS encoder: the two update sequences as lists of steps,
// computed from the panel's values. The window runs the list of its build step by step (caption,
// link call, pause); the lists themselves are plain data so they can be checked without the card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skyfon::rds {

// The panel as the update reads it. Indexes are the lists' selected entries (-1: none); texts are
// the 8-bit codes of the PS and RT fields, any length.
struct PanelValues {
  int pty = -1;  // ComboBox1
  int pic = -1;  // ComboBox2, country code
  int pip = -1;  // ComboBox4, programme reference
  int tp = -1;   // ComboBox5
  int ms = -1;   // ComboBox6
  std::string ps;
  std::string rt;
};

// Field lengths of the 2005 encoder's memory.
inline constexpr std::size_t kPsLength = 8;
inline constexpr std::size_t kRtLength = 64;

// One memory write of the 2005 encoder, with the caption the button shows before it. Captions
// are 8-bit codes like the texts (a text character is shown as itself).
struct MemoryWrite {
  std::string caption;
  std::uint8_t bank;
  std::uint8_t offset;
  std::uint8_t value;
  bool operator==(const MemoryWrite&) const = default;
};

// One command of the 2006+ encoder. No caption: the button keeps the caption it has.
struct Command {
  std::string name;
  std::string value;
  std::optional<std::string> caption;
  bool pauseAfter;
  bool operator==(const Command&) const = default;
};

// The 83 writes of the 2005 update. The PS fills offsets 16..23 of bank 0 and the RT offsets
// 0..31 of banks 1 and 2. A text shorter than its field is followed by zeros up to the field's
// end: the first is the text's terminating zero, and the rest clear what a longer earlier text
// left behind (an empty text clears the whole field). Those positions show an empty caption.
// A text longer than its field is cut to the field.
std::vector<MemoryWrite> MemoryWrites2005(const PanelValues& panel);

// The 92 commands of the 2006+ update, in order; PS and RT go out whole.
std::vector<Command> Commands2006(const PanelValues& panel);

// One value of the panel as the encoder carries it, for a live change of that value alone. Pi is
// the country code and the programme reference (the area coverage reaches no encoder).
enum class Part { Ps, Rt, Pty, Tp, Ms, Pi };
// The steps of the update that carry `part`, in the update's order: 2005 the memory positions
// (PS 8, RT 64, PTY 2, TP 1, MS 1, PI 2), 2006+ the commands (PS00, RT, PTY, TP, MS, CCEA and
// PREF).
std::vector<MemoryWrite> MemoryWrites2005(const PanelValues& panel, Part part);
std::vector<Command> Commands2006(const PanelValues& panel, Part part);

}  // namespace skyfon::rds
