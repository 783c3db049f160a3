// Mending of settings files: runaway quotes and serialized objects.
#include "ui/settings/ini_mend.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace skyfon::settings::ini {

namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first characters of a value element as the reader unescapes them: blanks before it skipped,
// quotes dropped, escapes decoded (a code above 127 stands as '?': only ASCII is compared).
std::string DecodedStart(std::string_view raw, std::size_t want) {
  std::size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  std::string out;
  while (i < raw.size() && out.size() < want) {
    const char c = raw[i++];
    if (c == '"') continue;
    if (c != '\\' || i >= raw.size()) {
      out += c;
      continue;
    }
    const char e = raw[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        unsigned value = 0;
        int digits = 0;
        while (i < raw.size() && HexValue(raw[i]) >= 0 && digits < 8) {
          value = value * 16 + static_cast<unsigned>(HexValue(raw[i++]));
          ++digits;
        }
        out += value < 128 ? static_cast<char>(value) : '?';
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          for (int digits = 1; digits < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7';
               ++digits)
            value = value * 8 + static_cast<unsigned>(raw[i++] - '0');
          out += value < 128 ? static_cast<char>(value) : '?';
        } else if (IsLineEnd(e)) {
          // a continued line: nothing
        } else {
          out += e;
        }
    }
  }
  return out;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A value element that the reader would decode as a serialized object.
bool IsSerializedObject(std::string_view raw) {
  const std::string start = DecodedStart(raw, 12);
  if (start.size() < 2 || start[0] != '@' || start[1] == '@') return false;
  for (std::string_view safe :
       {"@ByteArray(", "@String(", "@Rect(", "@Size(", "@Point(", "@Invalid("})
    if (StartsWith(start, safe)) return false;
  return true;
}

}  // namespace

std::optional<std::string> Mend(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool changed = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // One logical line: physical lines joined by a trailing backslash.
    bool inQuotes = false;
    std::size_t valueStart = std::string::npos;  // in `out`
    std::vector<std::size_t> elementStarts;      // in `out`
    bool comment = false;
    bool loneBackslash = false;  // the text's last character, a backslash with nothing to escape
    while (i < n) {
      const char c = text[i];
      if (comment) {
        if (IsLineEnd(c)) break;
        out += c;
        ++i;
        continue;
      }
      loneBackslash = c == '\\' && i + 1 == n;
      if (c == '\\' && i + 1 < n) {
        out += c;
        out += text[i + 1];
        if (text[i + 1] == '\r' && i + 2 < n && text[i + 2] == '\n') {
          out += '\n';
          ++i;
        }
        i += 2;
        continue;
      }
      if (IsLineEnd(c)) {
        if (inQuotes) {
          out += '"';
          changed = true;
        }
        break;
      }
      if (c == '"') {
        inQuotes = !inQuotes;
      } else if (!inQuotes && c == ';') {
        comment = true;
        continue;
      } else if (!inQuotes && c == '=' && valueStart == std::string::npos) {
        out += c;
        ++i;
        valueStart = out.size();
        elementStarts.push_back(out.size());
        continue;
      } else if (!inQuotes && c == ',' && valueStart != std::string::npos) {
        out += c;
        ++i;
        elementStarts.push_back(out.size());
        continue;
      }
      out += c;
      ++i;
    }
    if (i >= n && inQuotes && !comment) {
      // A backslash left alone at the very end would escape the closing quote: keep it as one.
      if (loneBackslash) out += '\\';
      out += '"';
      changed = true;
    }
    if (valueStart != std::string::npos) {
      // Comments are not part of the value; the value ends where the line (or comment) began.
      bool risky = false;
      for (std::size_t k = 0; k < elementStarts.size() && !risky; ++k) {
        const std::size_t end =
            k + 1 < elementStarts.size() ? elementStarts[k + 1] - 1 : out.size();
        risky = IsSerializedObject(
            std::string_view(out).substr(elementStarts[k], end - elementStarts[k]));
      }
      if (risky) {
        out.resize(valueStart);
        out += "@ByteArray()";
        changed = true;
      }
    }
    // Copy the line end itself.
    while (i < n && IsLineEnd(text[i])) {
      out += text[i];
      ++i;
      if (out.back() == '\n') break;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace skyfon::settings::ini
