// The settings store reading a settings file of any content: every setting name is read; each
// read gives a text or the store's documented error, reading changes nothing on disk, the
// callers' conversions give a value or their documented error, and a write afterwards keeps every
// other setting that could be read and reads back exactly as written. The autostart entry is read
// from a desktop entry of any content too, and an entry the store writes names its program again.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/settings_store.hpp"
#include "ui/settings/text_formats.hpp"

namespace {

namespace st = skyfon::settings;

std::string gHome;
std::string IniPath() { return gHome + "/Velmora/Skyfon ULTRA.ini"; }
std::string ReadFile(const std::string& path);

// Shows the settings file as it stands, so that a finding can be judged from the log alone.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "settings store: %s\n", what.c_str());
  if (!gHome.empty()) {
    std::string shown;
    for (const char ch : ReadFile(IniPath())) {
      const auto c = static_cast<unsigned char>(ch);
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, c == '\n' ? "\\n\n" : (c < 0x20 || c >= 0x7F) ? "\\x%02X" : "%c", c);
      shown += escaped;
    }
    std::fprintf(stderr, "settings file now:\n%s\n", shown.c_str());
  }
  std::abort();
}

enum class Format { Flag, Number, Colour, Frequency, Text };
struct Setting {
  const char* name;
  Format format;
};
constexpr Setting kSettings[] = {
    {st::key::Freq, Format::Frequency},   {st::key::PowerOn, Format::Flag},
    {st::key::Power, Format::Number},     {st::key::PS, Format::Text},
    {st::key::RT, Format::Text},          {st::key::Color, Format::Colour},
    {st::key::EndColor, Format::Colour},  {st::key::Stereo, Format::Flag},
    {st::key::Rds, Format::Flag},         {st::key::ShutDownAtExit, Format::Flag},
    {st::key::PTY, Format::Number},       {st::key::PIC, Format::Number},
    {st::key::PIA, Format::Number},       {st::key::PIP, Format::Number},
    {st::key::TP, Format::Number},        {st::key::MS, Format::Number},
    {st::key::MoveToTray, Format::Flag},  {"NeverWritten", Format::Text},
};
constexpr std::size_t kCount = sizeof kSettings / sizeof kSettings[0];

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
void RemoveHome() {
  if (!gHome.empty()) ::nftw(gHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A finding ends the process with abort() or a sanitizer's report, which skip the atexit
// handlers: a child process of its own waits for this one to end, however it ends, and then
// removes the temporary folder.
void RemoveHomeWhenThisProcessEnds() {
  int alive[2];
  if (::pipe(alive) != 0) return;
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(alive[0]);
    if (pid < 0) ::close(alive[1]);
    else ::fcntl(alive[1], F_SETFD, FD_CLOEXEC);  // held by this process only
    return;
  }
  ::close(alive[1]);
  // Not stopped with the fuzzer by Ctrl+C or a signal to the group, and no output of its own.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd) ::dup2(null, fd);
  char byte = 0;
  while (::read(alive[0], &byte, 1) < 0 && errno == EINTR) {
  }
  RemoveHome();
  ::_exit(0);
}

std::string EntryPath() { return gHome + "/autostart/Skyfon ULTRA 3.0.desktop"; }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stored text, or nothing when the store refuses it with its documented error.
std::optional<std::string> Read(const std::string& name, const std::string& fallback) {
  try {
    std::string text = st::ReadSetting(name, fallback);
    // A stored text ends at its first zero character, whatever the file holds.
    if (text.find('\0') != std::string::npos) Fail("reading " + name + " gave a text with a zero character");
    return text;
  } catch (const st::SettingsError& e) {
    if (std::string(e.what()) != "Invalid data type for '" + name + "'") {
      Fail("reading " + name + " failed with \"" + e.what() + "\"");
    }
    return std::nullopt;
  }
}

// What the window does with a stored text: convert it the way its format says.
void Convert(const std::string& text, Format format) {
  const std::string message = "'" + text + "' is not a valid integer value";
  try {
    switch (format) {
      case Format::Flag: (void)st::IsYes(text); break;
      case Format::Number: (void)st::StrToInt(text); break;
      case Format::Colour: (void)st::StringToColor(text); break;
      case Format::Frequency: (void)skyfon::freq::ReadFrequencyText(text); break;
      case Format::Text: break;
    }
  } catch (const st::ConvertError& e) {
    if (std::strcmp(e.what(), message.c_str()) != 0) Fail("conversion failed with \"" + std::string(e.what()) + "\"");
  }
}

// A text as the window produces one: valid UTF-8 (the edit fields hold Unicode), no zero character.
std::string WindowText(skyfon::fuzz::FuzzInput& in, std::size_t maxChars) {
  std::string s;
  const std::size_t chars = in.Range(0, static_cast<std::uint32_t>(maxChars));
  for (std::size_t i = 0; i < chars && !in.Empty(); ++i) {
    const std::uint8_t b = in.U8();
    if (b < 0x80) {
      if (b != 0) s += static_cast<char>(b);
      continue;
    }
    std::uint32_t cp = 0x80u + (((b & 0x7Fu) << 16) | in.U16()) % (0x110000u - 0x80u);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;  // no surrogates
    if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    if (cp >= 0x80) s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the system has it: every write ends in an fsync, which on a disk costs
  // far more than the store's own work.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                     : tmp != nullptr && tmp[0] == '/' ? tmp
                                                       : "/tmp";
  std::string pattern = base + "/skyfon-fuzz-settings-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a temporary XDG_CONFIG_HOME");
  gHome = pattern;
  ::setenv("XDG_CONFIG_HOME", gHome.c_str(), 1);
  ::mkdir((gHome + "/Velmora").c_str(), 0700);
  ::mkdir((gHome + "/autostart").c_str(), 0700);
  std::atexit(RemoveHome);
  RemoveHomeWhenThisProcessEnds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skyfon::fuzz::FuzzInput in(data, size);
  const std::size_t iniBytes = in.U16();
  const std::size_t entryBytes = in.U16();
  std::string ini(iniBytes < in.Left() ? iniBytes : in.Left(), '\0');
  in.Fill(ini.data(), ini.size());
  std::string entry(entryBytes < in.Left() ? entryBytes : in.Left(), '\0');
  in.Fill(entry.data(), entry.size());

  WriteFile(IniPath(), ini);
  WriteFile(EntryPath(), entry);

  std::optional<std::string> before[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    before[i] = Read(kSettings[i].name, "fallback");
    if (before[i]) Convert(*before[i], kSettings[i].format);
  }
  if (ReadFile(IniPath()) != ini) Fail("reading changed the settings file");
  const std::string program = st::ReadAutostart();
  (void)program;

  // One write, as a handler makes it.
  const std::size_t k = in.Range(0, kCount - 1);
  const std::string value = WindowText(in, 64);
  try {
    st::WriteSetting(kSettings[k].name, st::kSection, value);
  } catch (const st::SettingsError& e) {
    Fail(std::string("writing ") + kSettings[k].name + " failed: " + e.what());
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::optional<std::string> now = Read(kSettings[i].name, "");
    if (i == k) {
      if (now != value) Fail(std::string(kSettings[i].name) + " does not read back as written");
    } else if (before[i] && now != before[i]) {
      Fail(std::string("writing ") + kSettings[k].name + " changed " + kSettings[i].name + " from \"" +
           *before[i] + "\" to \"" + now.value_or("(error)") + "\"");
    }
  }

  // The autostart entry that the store writes names its program again, whatever the path holds.
  std::string path = "/" + WindowText(in, 32);
  const std::optional<std::string> named =
      st::autostart::ProgramOfEntry(st::autostart::DesktopEntry(path));
  if (named != path) Fail("the desktop entry for \"" + path + "\" names \"" + named.value_or("(off)") + "\"");
  return 0;
}
