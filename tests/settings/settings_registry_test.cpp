// The store on Windows: the registry keys, value types and sizes, and values written by others.
// HKEY_LOCAL_MACHINE is redirected to a private key for each test (see StoreSandbox).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "tests/settings/store_sandbox.hpp"
#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/settings_store.hpp"

namespace skyfon::settings {
namespace {

constexpr char kSettingsKey[] = "Software\\Velmora\\Skyfon ULTRA\\v2.0";
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Registry : public ::testing::Test {
 protected:
  static void Put(const char* keyText, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyText, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  struct Raw {
    LONG rc = 0;
    DWORD type = 0;
    std::vector<char> data;
  };
  static Raw Get(const char* keyText, const char* name) {
    Raw raw;
    HKEY key = nullptr;
    raw.rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyText, 0, KEY_READ, &key);
    if (raw.rc != ERROR_SUCCESS) return raw;
    DWORD size = 0;
    raw.rc = RegQueryValueExA(key, name, nullptr, &raw.type, nullptr, &size);
    raw.data.resize(size);
    if (raw.rc == ERROR_SUCCESS && size > 0)
      raw.rc = RegQueryValueExA(key, name, nullptr, &raw.type,
                                reinterpret_cast<BYTE*>(raw.data.data()), &size);
    RegCloseKey(key);
    return raw;
  }
  static std::string ErrorOf(const std::string& name) {
    try {
      ReadSetting(name, "");
    } catch (const SettingsError& e) {
      return e.what();
    }
    return "(no error)";
  }

  testing::StoreSandbox sandbox_;
};

TEST_F(Registry, ValuesAreTextsWithTheirZeroCountedUnderTheSettingsKey) {
  WriteSetting(key::PS, kSection, "AIRWAVES");
  WriteSetting(key::RT, kSection, "");
  const Raw ps = Get(kSettingsKey, key::PS);
  ASSERT_EQ(ps.rc, ERROR_SUCCESS);
  EXPECT_EQ(ps.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(ps.data, std::vector<char>({'A', 'I', 'R', 'W', 'A', 'V', 'E', 'S', '\0'}));
  const Raw rt = Get(kSettingsKey, key::RT);
  ASSERT_EQ(rt.rc, ERROR_SUCCESS);
  EXPECT_EQ(rt.data, std::vector<char>({'\0'}));
}

TEST_F(Registry, OtherTypesAreInvalidAndExpandableTextsAreRead) {
  const DWORD one = 1;
  Put(kSettingsKey, key::Stereo, REG_DWORD, &one, sizeof one);
  Put(kSettingsKey, key::PTY, REG_BINARY, "\x01\x02", 2);
  Put(kSettingsKey, key::PIC, REG_MULTI_SZ, "1\0002\0\0", 5);
  Put(kSettingsKey, key::PS, REG_EXPAND_SZ, "%TEMP%", 7);
  EXPECT_EQ(ErrorOf(key::Stereo), "Invalid data type for 'Stereo'");
  EXPECT_EQ(ErrorOf(key::PTY), "Invalid data type for 'PTY'");
  EXPECT_EQ(ErrorOf(key::PIC), "Invalid data type for 'PIC'");
  EXPECT_EQ(ReadSetting(key::PS, ""), "%TEMP%");  // read as stored, not expanded
}

TEST_F(Registry, TextsWrittenByOthersEndAtTheirFirstZero) {
  const struct {
    const char* name;
    const char* data;
    DWORD size;
    const char* read;
  } cases[] = {
      {key::PS, "", 0, ""},                               // size zero: the empty text
      {key::RT, "NOZERO", 6, "NOZERO"},                   // no terminating zero stored
      {key::Freq, "100.000MHz\0junk", 16, "100.000MHz"},  // stops at the first zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(kSettingsKey, c.name, REG_SZ, c.data, c.size);
    EXPECT_EQ(ReadSetting(c.name, ""), c.read);
  }
}

TEST_F(Registry, RunValueNamesTheProgramQuotedWhenItHasBlanks) {
  SetAutostart(true);
  const Raw run = Get(kRunKey, kAutostartName);
  ASSERT_EQ(run.rc, ERROR_SUCCESS);
  EXPECT_EQ(run.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(run.data.data()), autostart::RunValue(RunningProgramPath()));

  const std::string quoted = "\"C:\\Program Files\\Other Maker\\other.exe\" /tray";
  Put(kRunKey, kAutostartName, REG_SZ, quoted.c_str(), static_cast<DWORD>(quoted.size() + 1));
  EXPECT_EQ(ReadAutostart(), "C:\\Program Files\\Other Maker\\other.exe");
  const DWORD one = 1;
  Put(kRunKey, kAutostartName, REG_DWORD, &one, sizeof one);
  EXPECT_THROW(ReadAutostart(), SettingsError);
  SetAutostart(false);
  EXPECT_EQ(Get(kRunKey, kAutostartName).rc, ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, FailedWritesNameTheKeyOrValueAndKeepWhatIsStored) {
  // Names beyond the registry's limits make the system refuse the key or the value.
  WriteSetting(key::Power, kSection, "7");
  const std::string longSection(300, 's');
  const std::string longName(20000, 'n');
  const struct {
    std::string name, section, message;
  } cases[] = {
      {key::Power, longSection,
       "Failed to create key \\Software\\Velmora\\Skyfon ULTRA\\" + longSection},
      {longName, kSection, "Failed to set data for '" + longName + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    try {
      WriteSetting(c.name, c.section, "9");
      ADD_FAILURE() << "no error";
    } catch (const SettingsError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(ReadSetting(key::Power, ""), "7");
  }
}

}  // namespace
}  // namespace skyfon::settings
