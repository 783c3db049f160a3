// The settings store on the Windows registry, checked against the registry itself: the machine
// key HKEY_LOCAL_MACHINE\Software\Velmora\Skyfon ULTRA\v2.0 and the Run entry, both seen through
// the view the program itself uses: the 32-bit view of the 32-bit program (the 64-bit test build
// of these suites sees its own). Whatever the key and the entry held before a test is put back
// afterwards, so running these on a real machine keeps its settings.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/settings/settings_store.hpp"

namespace skyfon::settings {
namespace {

constexpr char kSettingsKey[] = "Software\\Velmora\\Skyfon ULTRA\\v2.0";
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunValue[] = "Skyfon ULTRA 3.0";
constexpr REGSAM kView = sizeof(void*) == 4 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

struct RawValue {
  DWORD type = 0;
  std::string data;  // the stored bytes as they are
};

class RawKey {
 public:
  explicit RawKey(const char* path, bool create = false) {
    const LONG rc =
        create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS | kView, nullptr, &key_, nullptr)
               : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS | kView, &key_);
    if (rc != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RawKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RawKey(const RawKey&) = delete;
  RawKey& operator=(const RawKey&) = delete;
  bool ok() const { return key_ != nullptr; }

  std::optional<RawValue> Get(const char* name) const {
    if (key_ == nullptr) return std::nullopt;
    RawValue v;
    DWORD size = 0;
    if (RegQueryValueExA(key_, name, nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    v.data.resize(size);
    if (RegQueryValueExA(key_, name, nullptr, &v.type,
                         reinterpret_cast<BYTE*>(v.data.data()), &size) != ERROR_SUCCESS)
      return std::nullopt;
    v.data.resize(size);
    return v;
  }
  void Set(const char* name, DWORD type, const std::string& bytes) const {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // Exactly these bytes, as a program using the wide functions stores them (the narrow functions
  // would add a terminating zero to a text).
  void SetBytes(const char* name, DWORD type, const std::string& bytes) const {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    ASSERT_EQ(RegSetValueExW(key_, wideName.c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  std::optional<std::string> GetBytes(const char* name) const {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    std::string bytes(size, '\0');
    if (RegQueryValueExW(key_, wideName.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(bytes.data()), &size) != ERROR_SUCCESS)
      return std::nullopt;
    bytes.resize(size);
    return bytes;
  }
  void Delete(const char* name) const {
    if (key_ != nullptr) RegDeleteValueA(key_, name);
  }
  std::vector<std::pair<std::string, RawValue>> All() const {
    std::vector<std::pair<std::string, RawValue>> values;
    for (DWORD i = 0;; ++i) {
      char name[16384];
      DWORD nameSize = sizeof name;
      if (RegEnumValueA(key_, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      if (auto v = Get(name)) values.emplace_back(name, *v);
    }
    return values;
  }

 private:
  HKEY key_ = nullptr;
};

bool KeyExists(const char* path) { return RawKey(path).ok(); }

// Removes a key this test created, and its parents up to (not including) the first that existed.
void DeleteCreatedKeys(const std::vector<std::string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it)
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, it->c_str(), kView, 0);
}

// Saves the settings key and the Run entry, empties the settings key for the test, and restores
// both afterwards.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"Software\\Velmora", "Software\\Velmora\\Skyfon ULTRA", kSettingsKey})
      if (!KeyExists(path)) createdKeys_.emplace_back(path);
    settingsKeyExisted_ = KeyExists(kSettingsKey);
    {
      RawKey settings(kSettingsKey);
      if (settings.ok()) savedSettings_ = settings.All();
      for (const auto& [name, value] : savedSettings_) settings.Delete(name.c_str());
    }
    savedRun_ = RawKey(kRunKey).Get(kRunValue);
    RawKey(kRunKey).Delete(kRunValue);
  }

  void TearDown() override {
    {
      RawKey settings(kSettingsKey);
      if (settings.ok())
        for (const auto& [name, value] : settings.All()) settings.Delete(name.c_str());
    }
    if (settingsKeyExisted_) {
      RawKey settings(kSettingsKey, /*create=*/true);
      for (const auto& [name, value] : savedSettings_) settings.Set(name.c_str(), value.type, value.data);
    }
    DeleteCreatedKeys(createdKeys_);
    RawKey run(kRunKey);
    if (savedRun_) {
      run.Set(kRunValue, savedRun_->type, savedRun_->data);
    } else {
      run.Delete(kRunValue);
    }
  }

  // A value exactly as another program stored it.
  void StoreRaw(const char* name, DWORD type, const std::string& bytes) {
    RawKey(kSettingsKey, /*create=*/true).SetBytes(name, type, bytes);
  }
  std::optional<RawValue> Stored(const char* name) { return RawKey(kSettingsKey).Get(name); }

  std::vector<std::string> createdKeys_;
  bool settingsKeyExisted_ = false;
  std::vector<std::pair<std::string, RawValue>> savedSettings_;
  std::optional<RawValue> savedRun_;
};

// The path the Run entry must hold for the running program: quoted when it has a blank.
std::string ExpectedRunValue(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

std::string WithZero(const std::string& text) { return text + std::string(1, '\0'); }

std::string WithoutTrailingZeros(std::string bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

// The UTF-16LE bytes of a plain ASCII text, zeros included, as the registry keeps texts.
std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

// Every setting, in one of the formats its callers write.
const std::vector<std::pair<const char*, std::string>>& EverySetting() {
  static const std::vector<std::pair<const char*, std::string>> settings = {
      {"Freq", "100.000MHz"},
      {"PowerOn", "Yes"},
      {"Power", "7"},
      {"PS", "AIRWAVES"},
      {"RT", "Skyfon ULTRA - the station's own radiotext, 64 characters long!!"},
      {"Color", "clRed"},
      {"EndColor", "clNavy"},
      {"Stereo", "No"},
      {"Rds", "Yes"},
      {"ShutDownAtExit", "No"},
      {"PTY", "31"},
      {"PIC", "-1"},
      {"PIA", "15"},
      {"PIP", "255"},
      {"TP", "0"},
      {"MS", "1"},
      {"MoveToTray", "Yes"},
  };
  return settings;
}

TEST_F(RegistryStore, EverySettingRoundTripsAsTextInTheMachineKey) {
  for (const auto& [name, value] : EverySetting()) WriteSetting(name, "v2.0", value);
  for (const auto& [name, value] : EverySetting()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadSetting(name, "fallback"), value);
    const auto stored = Stored(name);
    ASSERT_TRUE(stored.has_value()) << "not in HKLM\\" << kSettingsKey << " (32-bit view)";
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->data, WithZero(value)) << "the stored size counts the terminating zero";
  }
  EXPECT_EQ(RawKey(kSettingsKey).All().size(), EverySetting().size());
}

// The program is 32-bit: on a 64-bit Windows its keys are redirected into the 32-bit view
// (WOW6432Node), which is where the installer opens the settings key to users and where other
// tools must look. (A 64-bit build of the store would write the other view.)
TEST_F(RegistryStore, ProgramKeysLieInThe32BitView) {
  WriteSetting("Power", "v2.0", "9");
  SetAutostart(true);
  const auto readIn32BitView = [](const char* path, const char* name) -> std::optional<std::string> {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
      return std::nullopt;
    char text[1024] = {};
    DWORD size = sizeof text - 1;
    const LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return std::string(text);
  };
  EXPECT_EQ(readIn32BitView(kSettingsKey, "Power"), std::optional<std::string>("9"));
  EXPECT_EQ(readIn32BitView(kRunKey, kRunValue), std::optional<std::string>(ExpectedRunValue(RunningProgramPath())));
  SetAutostart(false);
}

TEST_F(RegistryStore, WritingAgainReplacesAndEdgeTextsSurvive) {
  struct Case {
    const char* label;
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty text", "", ""},
      {"blanks kept", "  RADIO 1  ", "  RADIO 1  "},
      {"the word empty", "empty", "empty"},
      {"ends at the first zero", std::string("AB\0CD", 5), "AB"},
      {"long radiotext", std::string(20000, 'R'), std::string(20000, 'R')},
      {"punctuation", "a\\b/c%PATH%\"q\"", "a\\b/c%PATH%\"q\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteSetting("RT", "v2.0", "previous text");
    WriteSetting("RT", "v2.0", c.value);
    EXPECT_EQ(ReadSetting("RT", ""), c.expected);
    const auto stored = Stored("RT");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data, WithZero(c.expected));
  }
}

// The window hands the store its texts in the system's ANSI code page (as the registry's narrow
// functions take them); the registry itself keeps proper text, so other programs and regedit see
// the same characters, and text that others stored reads back in the code page.
TEST_F(RegistryStore, TextsTravelInTheAnsiCodePageAndAreKeptAsCharacters) {
  const auto toWide = [](const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                      wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return wide;
  };
  const auto storedWide = [](const char* name) {
    std::wstring text(4096, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Skyfon ULTRA\\v2.0", 0,
                      KEY_READ | kView, &key) != ERROR_SUCCESS)
      return std::wstring(L"(no key)");
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const LONG rc = RegQueryValueExW(key, wideName.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::wstring(L"(no value)");
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  };

  // Bytes of the upper half of the code page, as the window sends for accented letters.
  const std::string ps("R\xE1" "di\xF3" " \xC4\xD6\xDC");
  WriteSetting("PS", "v2.0", ps);
  EXPECT_EQ(ReadSetting("PS", ""), ps);
  EXPECT_TRUE(storedWide("PS") == toWide(ps)) << "the registry holds other characters";
  if (GetACP() == 1252) {
    EXPECT_TRUE(storedWide("PS") == L"R\u00E1di\u00F3 \u00C4\u00D6\u00DC");
  }

  // Stored by a program that writes wide text.
  const std::wstring wide = L"K\u00F6ln";
  StoreRaw("RT", REG_SZ,
           std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t)));
  const std::string rt = ReadSetting("RT", "");
  EXPECT_TRUE(toWide(rt) == wide);
  if (GetACP() == 1252) {
    EXPECT_EQ(rt, "K\xF6ln");
  }
}

TEST_F(RegistryStore, AbsentValueOrKeyReadsAsEmptyWhateverTheFallback) {
  EXPECT_EQ(ReadSetting("Power", "2"), "empty");
  EXPECT_EQ(ReadSetting("PTY", "News"), "empty");
  WriteSetting("Power", "v2.0", "3");
  EXPECT_EQ(ReadSetting("PIA", "R1"), "empty");
  // The settings key itself gone.
  RawKey(kSettingsKey).Delete("Power");
  ASSERT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, kView, 0), ERROR_SUCCESS);
  EXPECT_EQ(ReadSetting("Power", "2"), "empty");
}

TEST_F(RegistryStore, ValuesOfOtherProgramsAreReadByTheirType) {
  struct Case {
    const char* label;
    DWORD type;
    std::string bytes;
    std::optional<std::string> text;  // nullopt: the read fails
  };
  const std::string dword("\x07\x00\x00\x00", 4);
  const std::vector<Case> cases = {
      {"REG_DWORD", REG_DWORD, dword, std::nullopt},
      {"REG_BINARY", REG_BINARY, "Yes", std::nullopt},
      {"REG_MULTI_SZ", REG_MULTI_SZ, Utf16(std::string("Yes\0\0", 5)), std::nullopt},
      {"REG_QWORD", REG_QWORD, std::string(8, '\0'), std::nullopt},
      {"REG_EXPAND_SZ is text, not expanded", REG_EXPAND_SZ, Utf16(WithZero("%SystemRoot%\\x")),
       "%SystemRoot%\\x"},
      {"REG_SZ", REG_SZ, Utf16(WithZero("Yes")), "Yes"},
      {"REG_SZ without its zero", REG_SZ, Utf16("Yes"), "Yes"},
      {"REG_SZ with a zero inside", REG_SZ, Utf16(std::string("Ye\0s\0", 5)), "Ye"},
      {"REG_SZ of size zero", REG_SZ, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StoreRaw("PowerOn", c.type, c.bytes);
    if (c.text) {
      EXPECT_EQ(ReadSetting("PowerOn", "No"), *c.text);
    } else {
      try {
        ReadSetting("PowerOn", "No");
        ADD_FAILURE() << "a value of another type read as text";
      } catch (const SettingsError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'PowerOn'");
      }
    }
    // The store never rewrites what it only read.
    const auto stored = Stored("PowerOn");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, c.type);
    // (A text read back through the registry functions may gain a terminating zero it lacked.)
    const auto bytes = RawKey(kSettingsKey).GetBytes("PowerOn");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(WithoutTrailingZeros(*bytes), WithoutTrailingZeros(c.bytes));
  }
}

TEST_F(RegistryStore, AWriteThatCannotCreateItsKeyFailsWithTheKeyText) {
  // A key name longer than the registry allows cannot be created.
  const std::string section(300, 's');
  try {
    WriteSetting("Power", section, "1");
    FAIL() << "a key that cannot exist was created";
  } catch (const SettingsError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to create key \\Software\\Velmora\\Skyfon ULTRA\\" + section);
  }
}

TEST_F(RegistryStore, AutostartEntryNamesTheRunningProgramAndIsRemovedHarmlessly) {
  const std::string path = RunningProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
  if (std::getenv("SKYFON_EXPECT_BLANK_IN_PATH") != nullptr) {
    ASSERT_NE(path.find(' '), std::string::npos) << "this run was meant to start from a folder with a blank";
  }
  EXPECT_EQ(ReadAutostart(), "empty");

  SetAutostart(true);
  const auto stored = RawKey(kRunKey).Get(kRunValue);
  ASSERT_TRUE(stored.has_value()) << "no \"Skyfon ULTRA 3.0\" under HKLM\\" << kRunKey;
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->data, WithZero(ExpectedRunValue(path)));
  EXPECT_EQ(ReadAutostart(), path);
  SetAutostart(true);  // on again: still exactly one entry, same text
  EXPECT_EQ(RawKey(kRunKey).Get(kRunValue)->data, WithZero(ExpectedRunValue(path)));

  SetAutostart(false);
  EXPECT_FALSE(RawKey(kRunKey).Get(kRunValue).has_value());
  EXPECT_EQ(ReadAutostart(), "empty");
  EXPECT_NO_THROW(SetAutostart(false));
  EXPECT_EQ(ReadAutostart(), "empty");
}

TEST_F(RegistryStore, AutostartEntryOfAnotherProgramStillCounts) {
  struct Case {
    std::string stored;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"C:\\Tools\\other.exe", "C:\\Tools\\other.exe"},
      {"\"C:\\Program Files\\Other\\other.exe\" /minimized", "C:\\Program Files\\Other\\other.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    RawKey(kRunKey).Set(kRunValue, REG_SZ, WithZero(c.stored));
    EXPECT_EQ(ReadAutostart(), c.program);
  }
  RawKey(kRunKey).Set(kRunValue, REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  EXPECT_THROW(ReadAutostart(), SettingsError);
}

}  // namespace
}  // namespace skyfon::settings
