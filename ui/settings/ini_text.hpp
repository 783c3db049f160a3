// The text of the settings file outside Windows: INI lines read and changed by us, one line at a
// time, so that a line a person wrote reads as the text it shows and a write touches nothing but
// the line of its own value. Plain C++, no Qt, no files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skyfon::settings::ini {

// The grammar, which every file written by earlier versions (through Qt's INI writer) also obeys:
// - Lines end at "\n", "\r\n" or "\r"; a UTF-8 byte order mark at the start is skipped. Blanks
//   (space, tab) around a line, a key and a value do not count.
// - "[name]" starts a section; up to the end of the line when "]" is missing. "[General]" (any
//   letter case) is the top level. Lines starting with ';' or '#' are comments; lines without '='
//   say nothing.
// - "key=value" splits at the first '='. A key's full name is its section, '/', and the key, with
//   '\' in either standing for '/', "%XX" and "%UXXXX" for the character of that code, and empty
//   parts dropped: "Power" under "[v2.0]" and "v2.0\Power" at the top level name the same value.
// - The value is the text it shows, except that escapes are decoded: \a \b \f \n \r \t \v \" \'
//   \? \\, \x with hexadecimal and \ with octal digits (a character code); any other backslash is
//   itself. A value wholly enclosed in one pair of double quotes (none unescaped inside) is the
//   text inside them; any other quote is itself. Bytes that are not UTF-8 read as U+FFFD.
// - After decoding, a value starting with "@@" is the text after the first '@'; "@String(x)" is
//   the text x; "@Invalid()" is no value; "@ByteArray(", "@Variant(", "@DateTime(", "@Rect(",
//   "@Size(" and "@Point(" forms ending in ')' are values that are not texts. A text ends at its
//   first zero character.
// - When a name has several lines, a line under a section of that name's group wins over one with
//   the group in its key; among equals, the last line wins.

struct Stored {
  enum class Kind { Absent, Text, NotText };
  Kind kind = Kind::Absent;
  std::string text;  // for Kind::Text: UTF-8, no zero character
};

// What the file text holds under group/name (for example "v2.0" and "Power").
Stored Lookup(std::string_view file, std::string_view group, std::string_view name);

// The file text with group/name set to `value` (UTF-8; stored up to its first zero character,
// bytes that are not UTF-8 as U+FFFD). The line that held the value is rewritten in place (the
// winning one, when there are several), unless it already reads as `value`; otherwise a line is added to the group's last section,
// or a new section at the end. Every other byte of the file stays as it was. nullopt when the
// name is empty (after dropping its empty parts): the format has no unnamed value.
std::optional<std::string> Assign(std::string_view file, std::string_view group,
                                  std::string_view name, std::string_view value);

// The value as Assign writes it after "key=": the text itself when it reads back unchanged,
// else in double quotes with escapes.
std::string EncodeValue(std::string_view value);

}  // namespace skyfon::settings::ini
