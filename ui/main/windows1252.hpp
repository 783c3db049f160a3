// Windows-1252, the ANSI code page of western Windows installations: the 8-bit codes in which the
// RDS texts reach the encoder when the program does not run on Windows (there the code page in
// use is asked instead). Plain C++, no Qt.
#pragma once

#include <string>
#include <string_view>

namespace skyfon::ansi {

// Each UTF-16 character becomes one byte. A character the code page cannot hold (a surrogate
// pair counts as one character) becomes '?'. The five codes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for U+0081 ... U+009D, as Windows maps them.
std::string EncodeWindows1252(std::u16string_view text);

// The reverse: each byte becomes its UTF-16 character.
std::u16string DecodeWindows1252(std::string_view bytes);

// A text from a playout (a line of the encoder port, a now-playing file): UTF-8 when the bytes are
// valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short), else
// Windows-1252, which a playout on Windows writes.
std::u16string DecodeText(std::string_view bytes);

}  // namespace skyfon::ansi
