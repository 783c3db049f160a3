// Reading and changing the settings file's text line by line (grammar: ini_text.hpp).
#include "ui/settings/ini_text.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skyfon::settings::ini {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One UTF-8 character at s[i]: its code and length; a byte that starts no valid sequence is
// U+FFFD of length 1.
char32_t NextChar(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return kReplacement;
  }
  if (s.size() - i <= need) return kReplacement;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  length = need + 1;
  return cp;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 1;
    const char32_t cp = NextChar(s, i, length);
    if (length > 1 || cp < 0x80)
      out.append(s.substr(i, length));
    else
      AppendUtf8(out, cp);
    i += length;
  }
  return out;
}

// Code units of escapes (16 bits, as in the files' writer) into UTF-8: a surrogate pair written as
// two escapes is one character, a lone surrogate is U+FFFD.
class Utf16Sink {
 public:
  explicit Utf16Sink(std::string& out) : out_(out) {}
  void Unit(char16_t u) {
    if (u >= 0xDC00 && u <= 0xDFFF && high_ != 0) {
      AppendUtf8(out_, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00u));
      high_ = 0;
      return;
    }
    Flush();
    if (u >= 0xD800 && u <= 0xDBFF)
      high_ = u;
    else
      AppendUtf8(out_, u);
  }
  void Flush() {
    if (high_ != 0) AppendUtf8(out_, kReplacement);
    high_ = 0;
  }

 private:
  std::string& out_;
  char16_t high_ = 0;
};

// The escapes of a value decoded; the result may hold zero characters.
std::string DecodeEscapes(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  Utf16Sink units(out);
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c != '\\' || i + 1 >= body.size()) {
      units.Flush();
      std::size_t length = 1;
      const char32_t cp = NextChar(body, i, length);
      if (length > 1 || cp < 0x80)
        out.append(body.substr(i, length));
      else
        AppendUtf8(out, cp);
      i += length;
      continue;
    }
    const char e = body[i + 1];
    char simple = 0;
    switch (e) {
      case 'a': simple = '\a'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'v': simple = '\v'; break;
      case '"': simple = '"'; break;
      case '\'': simple = '\''; break;
      case '?': simple = '?'; break;
      case '\\': simple = '\\'; break;
      default: break;
    }
    if (simple != 0) {
      units.Flush();
      out += simple;
      i += 2;
    } else if (e == 'x' && i + 2 < body.size() && HexValue(body[i + 2]) >= 0) {
      std::uint32_t value = 0;
      for (i += 2; i < body.size() && HexValue(body[i]) >= 0; ++i)
        value = (value << 4 | static_cast<std::uint32_t>(HexValue(body[i]))) & 0xFFFFu;
      units.Unit(static_cast<char16_t>(value));
    } else if (e >= '0' && e <= '7') {
      std::uint32_t value = 0;
      for (i += 1; i < body.size() && body[i] >= '0' && body[i] <= '7'; ++i)
        value = (value << 3 | static_cast<std::uint32_t>(body[i] - '0')) & 0xFFFFu;
      units.Unit(static_cast<char16_t>(value));
    } else {
      units.Flush();
      out += '\\';  // not an escape: the backslash is itself, the next character is read anew
      i += 1;
    }
  }
  units.Flush();
  return out;
}

// A value wholly enclosed in one pair of quotes, none unescaped inside.
bool WhollyQuoted(std::string_view v) {
  if (v.size() < 2 || v.front() != '"') return false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '\\') {
      ++i;
      continue;
    }
    if (v[i] == '"') return i == v.size() - 1;
  }
  return false;
}

Stored DecodeValue(std::string_view raw) {
  std::string_view v = Trim(raw);
  if (WhollyQuoted(v)) v = v.substr(1, v.size() - 2);
  std::string text = DecodeEscapes(v);
  if (!text.empty() && text.front() == '@') {
    if (text.back() == ')') {
      for (std::string_view typed :
           {"@ByteArray(", "@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("})
        if (StartsWith(text, typed)) return {Stored::Kind::NotText, {}};
      if (StartsWith(text, "@String(")) text = text.substr(8, text.size() - 9);
      else if (text == "@Invalid()") return {Stored::Kind::Absent, {}};
      else if (StartsWith(text, "@@")) text.erase(0, 1);
    } else if (StartsWith(text, "@@")) {
      text.erase(0, 1);
    }
  }
  if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return {Stored::Kind::Text, std::move(text)};
}

// A key or section name with '\' for '/' and %XX, %UXXXX codes decoded.
std::string DecodeKey(std::string_view raw) {
  const std::string key = ValidUtf8(raw);
  std::string out;
  for (std::size_t i = 0; i < key.size();) {
    const char c = key[i];
    if (c == '\\') {
      out += '/';
      ++i;
      continue;
    }
    if (c == '%') {
      const bool wide = i + 1 < key.size() && key[i + 1] == 'U';
      const std::size_t first = i + (wide ? 2 : 1);
      const std::size_t digits = wide ? 4 : 2;
      bool ok = first + digits <= key.size();
      std::uint32_t value = 0;
      for (std::size_t k = 0; ok && k < digits; ++k) {
        const int h = HexValue(key[first + k]);
        ok = h >= 0;
        value = value << 4 | static_cast<std::uint32_t>(h < 0 ? 0 : h);
      }
      if (ok) {
        AppendUtf8(out, value);
        i = first + digits;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// A name with its empty parts dropped: "/a//b/" is "a/b".
std::string Normalize(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) {
      if (!out.empty()) out += '/';
      out.append(path.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

// A name as the files' writer spells keys and sections: '/' as '\', letters, digits and "_-."
// as they are, every other character as %XX or %UXXXX (UTF-16 code units).
std::string EncodeKey(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = 1;
    const char32_t cp = NextChar(name, i, length);
    i += length;
    if (cp == '/') {
      out += '\\';
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
               cp == '_' || cp == '-' || cp == '.') {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFF) {
      out += '%';
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else {
      char16_t units[2];
      int count = 1;
      if (cp >= 0x10000) {
        units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        count = 2;
      } else {
        units[0] = static_cast<char16_t>(cp);
      }
      for (int k = 0; k < count; ++k) {
        out += "%U";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(units[k] >> shift) & 0xF];
      }
    }
  }
  return out;
}

// One physical line of the file.
struct Line {
  std::size_t begin;  // first byte
  std::size_t end;    // one past the last byte before the line end
  std::size_t next;   // first byte of the next line
};

// What the file's lines say about one full name.
struct Scan {
  bool found = false;
  std::size_t rank = 0;        // length of the winning line's section name
  Line line{};                 // the winning line
  std::size_t valueBegin = 0;  // its value's first byte (after '=' and blanks)
  bool groupSeen = false;      // a section of the group exists
  Line groupLast{};            // the last line (not blank, not a comment) under such a section
};

Scan ScanFile(std::string_view file, const std::string& group, const std::string& target) {
  Scan scan;
  std::size_t pos = StartsWith(file, "\xEF\xBB\xBF") ? 3 : 0;
  std::string section;  // normalised name of the current section
  while (pos < file.size()) {
    Line line{pos, pos, pos};
    while (line.end < file.size() && file[line.end] != '\n' && file[line.end] != '\r') ++line.end;
    line.next = line.end;
    if (line.next < file.size()) {
      line.next += (file[line.next] == '\r' && line.next + 1 < file.size() &&
                    file[line.next + 1] == '\n')
                       ? 2
                       : 1;
    }
    pos = line.next;

    std::size_t start = line.begin;
    while (start < line.end && IsBlank(file[start])) ++start;
    if (start == line.end || file[start] == ';' || file[start] == '#') continue;
    const std::string_view text = file.substr(start, line.end - start);
    if (text.front() == '[') {
      const std::size_t close = text.find(']');
      const std::string_view name =
          Trim(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      if (EqualsNoCase(name, "general"))
        section.clear();
      else if (EqualsNoCase(name, "%general"))
        section = std::string(name.substr(1));
      else
        section = Normalize(DecodeKey(name));
      if (section == group) {
        scan.groupSeen = true;
        scan.groupLast = line;
      }
      continue;
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    if (section == group) scan.groupLast = line;
    const std::string key = Normalize(DecodeKey(Trim(text.substr(0, eq))));
    if (key.empty()) continue;
    if ((section.empty() ? key : section + "/" + key) != target) continue;
    if (scan.found && section.size() < scan.rank) continue;
    scan.found = true;
    scan.rank = section.size();
    scan.line = line;
    scan.valueBegin = start + eq + 1;
    while (scan.valueBegin < line.end && IsBlank(file[scan.valueBegin])) ++scan.valueBegin;
  }
  return scan;
}

std::string Prefix(std::string_view text) {
  const std::size_t zero = text.find('\0');
  return ValidUtf8(text.substr(0, zero));
}

std::string FullName(const std::string& group, const std::string& name) {
  return group.empty() ? name : name.empty() ? group : group + "/" + name;
}

}  // namespace

std::string EncodeValue(std::string_view rawValue) {
  std::string value = Prefix(rawValue);
  if (!value.empty() && value.front() == '@') value.insert(0, 1, '@');
  bool plain = value.empty() || (!IsBlank(value.front()) && value.front() != '"' &&
                                 !IsBlank(value.back()));
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\') plain = false;
  }
  if (plain) return value;

  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  bool hexFollows = false;  // the previous character was a \x escape: a hex digit must not follow
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (hexFollows && HexValue(c) >= 0) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
      continue;
    }
    hexFollows = false;
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\x";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
          hexFollows = true;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Stored Lookup(std::string_view file, std::string_view group, std::string_view name) {
  const std::string groupName = Normalize(Prefix(group));
  const std::string key = Normalize(Prefix(name));
  if (key.empty()) return {};
  const Scan scan = ScanFile(file, groupName, FullName(groupName, key));
  if (!scan.found) return {};
  return DecodeValue(file.substr(scan.valueBegin, scan.line.end - scan.valueBegin));
}

std::optional<std::string> Assign(std::string_view file, std::string_view group,
                                  std::string_view name, std::string_view value) {
  const std::string groupName = Normalize(Prefix(group));
  const std::string key = Normalize(Prefix(name));
  if (key.empty()) return std::nullopt;
  const Scan scan = ScanFile(file, groupName, FullName(groupName, key));
  const std::string encoded = EncodeValue(value);
  std::string out;
  out.reserve(file.size() + key.size() + encoded.size() + groupName.size() + 8);
  if (scan.found) {
    // A line that already holds the value stays as it was written.
    const Stored now = DecodeValue(file.substr(scan.valueBegin, scan.line.end - scan.valueBegin));
    if (now.kind == Stored::Kind::Text && now.text == Prefix(value)) return std::string(file);
    out.append(file.substr(0, scan.valueBegin));
    out.append(encoded);
    out.append(file.substr(scan.line.end));
    return out;
  }
  const std::string line = EncodeKey(key) + "=" + encoded;
  if (scan.groupSeen || groupName.empty()) {
    // After the group's last line; a top-level value goes first (after a byte order mark).
    const Line after = scan.groupSeen ? scan.groupLast
                       : StartsWith(file, "\xEF\xBB\xBF") ? Line{3, 3, 3}
                                                           : Line{0, 0, 0};
    std::string_view lineEnd = "\n";
    if (after.next > after.end) lineEnd = file.substr(after.end, after.next - after.end);
    out.append(file.substr(0, after.next));
    if (scan.groupSeen && after.next == after.end) out.append(lineEnd);  // last line had no end
    out.append(line);
    out.append(lineEnd);
    out.append(file.substr(after.next));
    return out;
  }
  out.append(file);
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += '\n';
  if (!out.empty()) out += '\n';
  out += "[" + EncodeKey(groupName) + "]\n" + line + "\n";
  return out;
}

}  // namespace skyfon::settings::ini
