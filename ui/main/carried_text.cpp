// Titles as the card's character set carries them: near letters in place of those it lacks, the
// rest left out and the gaps tidied.
#include "ui/main/carried_text.hpp"

#include <QChar>

#include <algorithm>
#include <vector>

#include "ui/main/qt_text.hpp"

namespace skyfon::text {
namespace {

// Where a left-out character stood while the gaps are tidied (a noncharacter: never carried, so
// one in a title is left out as well).
constexpr char32_t kGone = 0xFFFF;

// Letters and signs whose look-alike Unicode does not give as a decomposition.
struct Near {
  char32_t c;
  const char* text;
};
constexpr Near kNear[] = {
    {0x00C6, "AE"}, {0x00E6, "ae"}, {0x0152, "OE"}, {0x0153, "oe"}, {0x00DF, "ss"},
    {0x1E9E, "SS"}, {0x0141, "L"},  {0x0142, "l"},  {0x0110, "D"},  {0x0111, "d"},
    {0x00D0, "D"},  {0x00F0, "d"},  {0x00D8, "O"},  {0x00F8, "o"},  {0x0126, "H"},
    {0x0127, "h"},  {0x0131, "i"},  {0x0166, "T"},  {0x0167, "t"},  {0x00DE, "Th"},
    {0x00FE, "th"}, {0x014A, "N"},  {0x014B, "n"},  {0x0138, "k"},  {0x0192, "f"},
    {0x0180, "b"},  {0x0197, "I"},  {0x0268, "i"},  {0x01B5, "Z"},  {0x01B6, "z"},
    {0x0189, "D"},  {0x0256, "d"},  {0x023D, "L"},  {0x019A, "l"},
    // Dashes, quotes and signs of typeset text.
    {0x2010, "-"},  {0x2011, "-"},  {0x2012, "-"},  {0x2013, "-"},  {0x2014, "-"},
    {0x2015, "-"},  {0x2212, "-"},  {0x2018, "'"},  {0x2019, "'"},  {0x201A, ","},
    {0x201B, "'"},  {0x2032, "'"},  {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""},
    {0x201F, "\""}, {0x2033, "\""}, {0x00AB, "\""}, {0x00BB, "\""}, {0x2039, "'"},
    {0x203A, "'"},  {0x2022, "-"},  {0x00B7, "-"},  {0x00A9, "(C)"}, {0x00AE, "(R)"},
    {0x20AC, "EUR"},
};

const char* LookAlike(char32_t c) {
  for (const Near& n : kNear) {
    if (n.c == c) return n.text;
  }
  return nullptr;
}

bool AllCarried(const QString& text, const Carries& carries) {
  const std::u32string points = text.toStdU32String();
  return !points.empty() && std::all_of(points.begin(), points.end(), carries);
}

bool IsMark(char32_t c) { return QChar::isMark(c); }

// A letter with its marks (as decomposed): composed with as many of its marks as the set carries
// it with, from all of them down to none; else its look-alike; else nothing.
std::u32string NearCluster(const std::u32string& cluster, const Carries& carries) {
  for (std::size_t n = cluster.size(); n >= 1; --n) {
    const QString composed =
        FromCharacters(std::u32string_view(cluster).substr(0, n)).normalized(QString::NormalizationForm_C);
    if (AllCarried(composed, carries)) return composed.toStdU32String();
  }
  if (const char* text = LookAlike(cluster.front())) {
    const QString near = QString::fromLatin1(text);
    if (AllCarried(near, carries)) return near.toStdU32String();
  }
  return {};
}

// What stands on air for a character the set lacks; empty: nothing near.
std::u32string NearText(char32_t c, const Carries& carries) {
  if (const char* text = LookAlike(c)) {
    const QString near = QString::fromLatin1(text);
    if (AllCarried(near, carries)) return near.toStdU32String();
  }
  // Its compatibility decomposition, letter by letter with their marks.
  const std::u32string parts =
      OneCharacter(c).normalized(QString::NormalizationForm_KD).toStdU32String();
  std::u32string out;
  for (std::size_t i = 0; i < parts.size();) {
    std::size_t end = i + 1;
    while (end < parts.size() && IsMark(parts[end])) ++end;
    if (!IsMark(parts[i])) out += NearCluster(parts.substr(i, end - i), carries);
    i = end;
  }
  return out;
}

bool IsBlank(char32_t c) { return c == kGone ? false : QChar::isSpace(c); }
bool IsReadable(char32_t c) { return c != kGone && QChar::isLetterOrNumber(c); }
bool IsSeparatorSign(char32_t c) {
  return std::u32string_view(U"-\u2013\u2014/|,;:\u00B7\u2022~&+").find(c) !=
         std::u32string_view::npos;
}
bool IsOpening(char32_t c) { return c == '(' || c == '[' || c == '{'; }
bool IsClosing(char32_t c) { return c == ')' || c == ']' || c == '}'; }
bool ClosesOrEnds(char32_t c) {
  return IsClosing(c) || std::u32string_view(U"!?.,;:").find(c) != std::u32string_view::npos;
}

// A pair of brackets that holds nothing but blanks and left-out characters is left out as well.
void DropEmptyBrackets(std::u32string& s) {
  for (bool again = true; again;) {
    again = false;
    for (std::size_t open = 0; open < s.size(); ++open) {
      if (!IsOpening(s[open])) continue;
      std::size_t k = open + 1;
      bool gone = false;
      for (; k < s.size() && (IsBlank(s[k]) || s[k] == kGone); ++k) {
        if (s[k] == kGone) gone = true;
      }
      if (gone && k < s.size() && IsClosing(s[k])) {
        std::fill(s.begin() + static_cast<std::ptrdiff_t>(open),
                  s.begin() + static_cast<std::ptrdiff_t>(k) + 1, kGone);
        again = true;
      }
    }
  }
}

// The title cut into fields and the separators between them. A separator is a run of blanks and
// separator signs that holds a blank or touches a left-out character ("AC/DC" stays whole).
struct Piece {
  std::u32string text;
  bool separator = false;
};

std::vector<Piece> Pieces(const std::u32string& s) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = i;
    bool blank = false;
    while (end < s.size() && (IsBlank(s[end]) || IsSeparatorSign(s[end]))) {
      blank = blank || IsBlank(s[end]);
      ++end;
    }
    const bool touchesGone = (i > 0 && s[i - 1] == kGone) || (end < s.size() && s[end] == kGone);
    if (end > i && (blank || touchesGone)) {
      pieces.push_back({s.substr(i, end - i), true});
      i = end;
      continue;
    }
    if (pieces.empty() || pieces.back().separator) pieces.push_back({});
    // At least one character, so that a run of signs that is no separator moves on.
    end = std::max(end, i + 1);
    pieces.back().text += s.substr(i, end - i);
    i = end;
  }
  return pieces;
}

// A field that lost all its characters goes with one separator beside it:
// the one before it, or for the first field the one after it.
std::u32string DropEmptyFields(const std::u32string& s) {
  std::vector<Piece> pieces = Pieces(s);
  for (std::size_t i = 0; i < pieces.size();) {
    const std::u32string& t = pieces[i].text;
    const bool vanished = !pieces[i].separator && t.find(kGone) != std::u32string::npos &&
                          std::all_of(t.begin(), t.end(), [](char32_t c) {
                            return c == kGone || IsBlank(c);
                          });
    if (!vanished) {
      ++i;
      continue;
    }
    const auto at = pieces.begin() + static_cast<std::ptrdiff_t>(i);
    if (i > 0 && pieces[i - 1].separator) {
      pieces.erase(at - 1, at + 1);
      --i;
    } else if (i + 1 < pieces.size() && pieces[i + 1].separator) {
      pieces.erase(at, at + 2);
    } else {
      pieces.erase(at);
    }
  }
  std::u32string out;
  for (const Piece& p : pieces) out += p.text;
  return out;
}

// Each run of blanks and left-out characters that holds one of them: nothing at the ends, after
// an opening or before a closing bracket or punctuation, else one blank where it had one.
std::u32string CloseGaps(const std::u32string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    if (!IsBlank(s[i]) && s[i] != kGone) {
      out += s[i++];
      continue;
    }
    std::size_t end = i;
    bool gone = false, blank = false;
    while (end < s.size() && (IsBlank(s[end]) || s[end] == kGone)) {
      gone = gone || s[end] == kGone;
      blank = blank || IsBlank(s[end]);
      ++end;
    }
    const bool edge = out.empty() || end == s.size() || IsOpening(out.back()) ||
                      ClosesOrEnds(s[end]);
    if (!gone) {
      out += s.substr(i, end - i);  // the title's own blanks
    } else if (blank && !edge) {
      out += U' ';
    }
    i = end;
  }
  // Blanks the title had before a gap closed up.
  std::u32string tidy;
  for (const char32_t c : out) {
    if (IsBlank(c) && (tidy.empty() || IsBlank(tidy.back()))) continue;
    tidy += c;
  }
  while (!tidy.empty() && IsBlank(tidy.back())) tidy.pop_back();
  return tidy;
}

}  // namespace

QString CarriedTitle(const QString& title, const Carries& carries) {
  // Composed first: a letter sent with its marks apart is the letter the set may carry.
  const std::u32string in = title.normalized(QString::NormalizationForm_C).toStdU32String();
  if (std::all_of(in.begin(), in.end(), carries)) return FromCharacters(in);
  std::u32string s;
  for (const char32_t c : in) {
    if (c != kGone && carries(c)) {
      s += c;
      continue;
    }
    const std::u32string near = c == kGone ? std::u32string() : NearText(c, carries);
    s += near.empty() ? std::u32string(1, kGone) : near;
  }
  DropEmptyBrackets(s);
  s = CloseGaps(DropEmptyFields(s));
  if (std::none_of(s.begin(), s.end(), IsReadable)) return {};
  return FromCharacters(s);
}

std::u16string TitleOnAir(std::u16string_view title) {
  const QString text = QString::fromStdU16String(std::u16string(title));
  return CarriedTitle(text, EncoderCarries).toStdU16String();
}

}  // namespace skyfon::text
