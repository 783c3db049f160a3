// The live radiotext made of a now-playing file: the title on its first line, put into the
// template and cut to the RT field, and how that file is looked at and read without ever waiting
// for it. Plain C++, no Qt, so that it can be tested and fuzzed without the window.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace skyfon::now_playing {

// The RT field's length in UTF-16 units (the units the edit field counts).
inline constexpr std::size_t kRadioTextUnits = 64;
// Most of the file that is read to find its first line; the rest of a larger file is not read.
inline constexpr std::size_t kMaxReadBytes = 4096;

// The title on the first line of a file's bytes (a leading byte order mark dropped): UTF-8 when
// the line is valid UTF-8, else Windows-1252 (ansi::DecodeText); each control character
// (U+0000..U+001F, U+007F..U+009F) becomes a blank, surrounding white space removed. Empty when
// the line is blank.
std::u16string Title(std::string_view content);

// What a title becomes on air before it goes into the template (text::TitleOnAir: only what the
// card's character set carries); empty: nothing of it can go on air.
using TitleFilter = std::function<std::u16string(std::u16string_view)>;

// The radiotext of a file's bytes: every "%s" of `pattern` stands for the title (passed through
// `onAir` when given), nothing else in it is special (empty pattern: the title alone); control
// characters in the pattern become blanks and lone surrogates U+FFFD. Cut to `limit` units, never
// between the two halves of a surrogate pair (the pair goes). Empty exactly when the title is
// blank or nothing of it is left on air: then the RT is left as it is.
std::u16string RadioText(std::string_view content, std::u16string_view pattern,
                         std::size_t limit = kRadioTextUnits, const TitleFilter& onAir = {});

// `text` cut to at most `limit` units; a surrogate pair that would be split is left out whole.
std::u16string_view CutToUnits(std::u16string_view text, std::size_t limit);

// The units the pattern takes besides its "%s" placeholders.
std::size_t UnitsBesideTitle(std::u16string_view pattern);
// Why a template can never show a title, empty when it can: it has no "%s", or what it takes
// besides its "%s" fills the RT already (the title would always be cut off). The empty template
// (the title alone) is fine.
std::string TemplateProblem(std::u16string_view pattern, std::size_t limit = kRadioTextUnits);

// The start of a now-playing source that names a media player on the desktop's session bus
// instead of a file: what follows is the end of the player's bus name, or nothing for the first
// player that plays. A file whose path starts so is named as ./mpris:...
inline constexpr std::string_view kPlayerScheme = "mpris:";

// What stands at a now-playing path.
enum class FileKind {
  Regular,     // a regular file (through symbolic links): read
  Missing,     // nothing there (yet)
  Unreadable,  // there, but it cannot be looked at or opened now
  Unsuitable,  // a FIFO, a device, a folder, a socket: never opened for reading, never read
};
struct FileState {
  FileKind kind = FileKind::Missing;
  std::string what;  // Unsuitable: "a FIFO", "a device", ...; Unreadable: the system's reason
};

// Looks at the path without opening what it names.
FileState Inspect(const std::filesystem::path& path);

// Reads the head of a regular file: at most `maxBytes` bytes. Anything else is not read: it is
// looked at first, and what was opened is checked again before a byte is read (opened without
// waiting, so a FIFO or device put there meanwhile cannot hold the caller up).
struct FileHead {
  FileState state;
  std::string bytes;  // Regular only
};
FileHead ReadHead(const std::filesystem::path& path, std::size_t maxBytes = kMaxReadBytes);

// What --now-playing makes of a path (`shown` is how the user named it): a refusal when it names
// something that is no regular file; a warning when nothing is there yet or it cannot be read now
// (the window follows it once it can); else nothing.
struct PathVerdict {
  bool refused = false;
  std::string text;  // refusal or warning; empty: fine
};
PathVerdict CheckPath(const std::filesystem::path& path, const std::string& shown);

}  // namespace skyfon::now_playing
