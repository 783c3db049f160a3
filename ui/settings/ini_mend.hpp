// Mending of a settings file before Qt's INI reader sees it, so that a damaged or foreign file
// cannot swallow or endanger the values around the damage. Plain C++, no Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skyfon::settings::ini {

// Two kinds of damage are mended; everything else is left byte for byte:
// - A quote still open at the end of its line is closed there. The reader would otherwise run the
//   value on over the following lines up to the next quote and lose every value in between.
// - A value that the reader would decode as a serialized object (a leading "@Variant(" or
//   "@DateTime(", however escaped or quoted, also as a list element) is replaced by an empty
//   "@ByteArray()": still a value that is not a text, without the payload. Such values are never
//   written by this store (it escapes a leading '@' in texts), and decoding them would trust
//   lengths stored in the file.
// Returns nullopt when the text needs no mending.
std::optional<std::string> Mend(std::string_view text);

}  // namespace skyfon::settings::ini
