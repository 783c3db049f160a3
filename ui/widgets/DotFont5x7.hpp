// A 5 x 7 dot font for the dot-matrix display, covering printable ASCII.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vr {

// Seven rows, top first; bit 4 of a row is the leftmost dot.
using DotGlyph = std::array<std::uint8_t, 7>;

// The glyph of a printable ASCII character (0x20..0x7E); nothing for any other code.
std::optional<DotGlyph> dotGlyph(char32_t ch);

// Shown for characters the font has no glyph for: a hollow box, so that they are visible.
DotGlyph missingDotGlyph();

}  // namespace vr
