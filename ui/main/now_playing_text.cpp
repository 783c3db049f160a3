// The now-playing file's radiotext, and the reading of that file.
#include "ui/main/now_playing_text.hpp"

#include <cstdint>
#include <system_error>

#include "ui/main/windows1252.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace skyfon::now_playing {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode's white space, as the toolkit's trimming knows it.
bool IsBlank(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::u16string_view Trimmed(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Control characters become blanks, lone surrogates U+FFFD.
std::u16string Clean(std::u16string_view s) {
  std::u16string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char16_t& c = out[i];
    if (IsControl(c)) {
      c = u' ';
    } else if (IsHigh(c) && i + 1 < out.size() && IsLow(out[i + 1])) {
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {
      c = kReplacement;
    }
  }
  return out;
}

constexpr std::u16string_view kPlaceholder = u"%s";

std::string SystemReason(int code) { return std::system_category().message(code); }

}  // namespace

std::u16string Title(std::string_view content) {
  const std::size_t end = content.find('\n');
  if (end != std::string_view::npos) content = content.substr(0, end);
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  return std::u16string(Trimmed(Clean(ansi::DecodeText(content))));
}

std::u16string_view CutToUnits(std::u16string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t n = limit;
  if (n > 0 && IsHigh(text[n - 1]) && IsLow(text[n])) --n;
  return text.substr(0, n);
}

std::u16string RadioText(std::string_view content, std::u16string_view pattern, std::size_t limit,
                         const TitleFilter& onAir) {
  std::u16string title = Title(content);
  if (onAir && !title.empty()) title = onAir(title);
  if (title.empty()) return {};
  if (pattern.empty()) return std::u16string(CutToUnits(title, limit));
  const std::u16string clean = Clean(pattern);
  std::u16string text;
  std::size_t from = 0;
  for (std::size_t at; (at = clean.find(kPlaceholder, from)) != std::u16string::npos;
       from = at + kPlaceholder.size()) {
    text.append(clean, from, at - from);
    text += title;
    if (text.size() > limit) break;  // the rest would be cut anyway
  }
  if (text.size() <= limit) text.append(clean, from, std::u16string::npos);
  return std::u16string(CutToUnits(text, limit));
}

std::size_t UnitsBesideTitle(std::u16string_view pattern) {
  std::size_t placeholders = 0;
  for (std::size_t at = 0; (at = pattern.find(kPlaceholder, at)) != std::u16string_view::npos;
       at += kPlaceholder.size()) {
    ++placeholders;
  }
  return pattern.size() - placeholders * kPlaceholder.size();
}

std::string TemplateProblem(std::u16string_view pattern, std::size_t limit) {
  if (pattern.empty()) return {};
  if (pattern.find(kPlaceholder) == std::u16string_view::npos) {
    return "the template has no %s for the title";
  }
  const std::size_t beside = UnitsBesideTitle(pattern);
  if (beside < limit) return {};
  return "the template takes " + std::to_string(beside) + " characters besides %s; the RT holds " +
         std::to_string(limit) + ", which leaves no room for the title";
}

PathVerdict CheckPath(const std::filesystem::path& path, const std::string& shown) {
  const FileState state = Inspect(path);
  switch (state.kind) {
    case FileKind::Regular:
      break;
    case FileKind::Unsuitable:
      return {true, shown + " is " + state.what +
                        ", not a regular file; name the file the playout software writes the "
                        "title into"};
    case FileKind::Missing:
      return {false, shown + " does not exist yet; the RT follows it once it is there"};
    case FileKind::Unreadable:
      return {false, shown + " cannot be read now (" + state.what + "); it is tried again every second"};
  }
  return {};
}

#ifdef _WIN32

namespace {

// Opened for reading without sharing restrictions; what it is comes from the handle.
FileState Classify(HANDLE h) {
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      return {FileKind::Regular, {}};
    case FILE_TYPE_CHAR:
      return {FileKind::Unsuitable, "a device"};
    case FILE_TYPE_PIPE:
      return {FileKind::Unsuitable, "a pipe"};
    default:
      return {FileKind::Unsuitable, "a special file"};
  }
}

FileState FromError(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {FileKind::Missing, {}};
  return {FileKind::Unreadable, SystemReason(static_cast<int>(error))};
}

HANDLE Open(const std::filesystem::path& path, FileState* state) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *state = FromError(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *state = {FileKind::Unsuitable, "a folder"};
    return INVALID_HANDLE_VALUE;
  }
  // A pipe's client end opens at once or fails (no waiting for an instance).
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *state = FromError(GetLastError());
    return h;
  }
  *state = Classify(h);
  return h;
}

}  // namespace

FileState Inspect(const std::filesystem::path& path) {
  FileState state;
  const HANDLE h = Open(path, &state);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return state;
}

FileHead ReadHead(const std::filesystem::path& path, std::size_t maxBytes) {
  FileHead head;
  const HANDLE h = Open(path, &head.state);
  if (h == INVALID_HANDLE_VALUE) return head;
  if (head.state.kind == FileKind::Regular) {
    head.bytes.resize(maxBytes);
    std::size_t got = 0;
    while (got < maxBytes) {
      DWORD n = 0;
      if (!ReadFile(h, head.bytes.data() + got, static_cast<DWORD>(maxBytes - got), &n, nullptr)) {
        head.state = FromError(GetLastError());
        break;
      }
      if (n == 0) break;
      got += n;
    }
    head.bytes.resize(head.state.kind == FileKind::Regular ? got : 0);
  }
  CloseHandle(h);
  return head;
}

#else

namespace {

FileState FromMode(mode_t mode) {
  if (S_ISREG(mode)) return {FileKind::Regular, {}};
  if (S_ISFIFO(mode)) return {FileKind::Unsuitable, "a FIFO"};
  if (S_ISCHR(mode) || S_ISBLK(mode)) return {FileKind::Unsuitable, "a device"};
  if (S_ISDIR(mode)) return {FileKind::Unsuitable, "a folder"};
  if (S_ISSOCK(mode)) return {FileKind::Unsuitable, "a socket"};
  return {FileKind::Unsuitable, "a special file"};
}

FileState FromErrno(int error) {
  if (error == ENOENT || error == ENOTDIR) return {FileKind::Missing, {}};
  return {FileKind::Unreadable, SystemReason(error)};
}

}  // namespace

FileState Inspect(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FromErrno(errno);
  return FromMode(st.st_mode);
}

FileHead ReadHead(const std::filesystem::path& path, std::size_t maxBytes) {
  FileHead head;
  // A FIFO or device is never opened: opening one for reading can wait for a writer, and opening
  // it at all is seen at its other end.
  head.state = Inspect(path);
  if (head.state.kind != FileKind::Regular) return head;
  // Something else may have been put there since: opened without waiting, and checked again.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    head.state = FromErrno(errno);
    return head;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    head.state = FromErrno(errno);
  } else {
    head.state = FromMode(st.st_mode);
  }
  if (head.state.kind == FileKind::Regular) {
    head.bytes.resize(maxBytes);
    std::size_t got = 0;
    while (got < maxBytes) {
      const ssize_t n = read(fd, head.bytes.data() + got, maxBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        head.state = FromErrno(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.bytes.resize(head.state.kind == FileKind::Regular ? got : 0);
  }
  close(fd);
  return head;
}

#endif

}  // namespace skyfon::now_playing
