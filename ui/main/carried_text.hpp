// A title from an automatic source (the now-playing file, a media player) as the card's character
// set carries it: nothing goes on air as '?'. Qt Core for Unicode's decompositions.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace skyfon::text {

// Whether the card gets a character itself (and not '?').
using Carries = std::function<bool(char32_t)>;

// `title` with each character that `carries` refuses replaced by the nearest text it takes: the
// letter without its marks (as many of its marks kept as the set has, "ǘ" -> "ü" -> "u"), a
// compatibility form ("ﬁ" -> "fi", full-width letters, "…" -> "..."), a ligature or letter that
// has none written out ("œ" -> "oe", "ß" -> "ss", "Ł" -> "L", "đ" -> "d", "ø" -> "o"), a dash or
// quote as its plain one. A character with nothing near (CJK, emoji, "♪") is left out, and so is
// what it leaves behind: blanks doubled or at an end, a pair of brackets with nothing left in it,
// a field between separators (" - ", ", ", " / ", ...) that lost every character, and that
// separator. Empty when no letter or digit is left of a title that lost characters. A title the
// set carries whole comes back unchanged (its letters composed with their marks).
QString CarriedTitle(const QString& title, const Carries& carries);

// The same with the set of the card's encoder (EncoderCarries), in UTF-16 units.
std::u16string TitleOnAir(std::u16string_view title);

}  // namespace skyfon::text
