// The settings store on Windows: text values under HKEY_LOCAL_MACHINE, ANSI functions, every
// key opened with full access and closed again before the call returns.
//   settings:  \Software\Velmora\Skyfon ULTRA\<section>, value per setting, REG_SZ
//   autostart: \Software\Microsoft\Windows\CurrentVersion\Run, value "Skyfon ULTRA 3.0"
#include "ui/settings/settings_store.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/registry_keys.hpp"
#include "ui/settings/win32_owned.hpp"

namespace skyfon::settings {

namespace {

// The key texts as the store names them in its messages: from the root, with a leading backslash.
const std::string kWriteKeyPrefix = std::string("\\") + registry::kProgramKey + "\\";
const std::string kReadKey = kWriteKeyPrefix + registry::kSettingsSection + "\\";
constexpr const char* kRunKeyWrite = registry::kRunKey;
const std::string kRunKeyRead = std::string("\\") + registry::kRunKey + "\\";

// A key text is taken from the root whether or not it starts with a backslash; the API wants it
// without the leading and trailing backslashes.
std::string Relative(std::string keyText) {
  while (!keyText.empty() && keyText.front() == '\\') keyText.erase(0, 1);
  while (!keyText.empty() && keyText.back() == '\\') keyText.pop_back();
  return keyText;
}

using Key = OwnedKey;

// Creates (with missing parents) and opens the key, or throws "Failed to create key".
void CreateKey(const std::string& keyText, Key& key) {
  const LONG rc =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, Relative(keyText).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) throw SettingsError("Failed to create key " + keyText);
}

void SetText(const Key& key, const std::string& name, const std::string& value) {
  // The stored size counts the terminating zero; a text ends at its first zero character.
  const std::string text(value.c_str());
  const LONG rc = RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1));
  if (rc != ERROR_SUCCESS) throw SettingsError("Failed to set data for '" + name + "'");
}

// The text of a value, "empty" when the key cannot be opened with full access or the value is
// absent; throws "Invalid data type" for a value that is not REG_SZ or REG_EXPAND_SZ.
std::string ReadText(const std::string& keyText, const std::string& name) {
  Key key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Relative(keyText).c_str(), 0, KEY_ALL_ACCESS, key.out()) !=
      ERROR_SUCCESS)
    return "empty";
  // The value may change size between the two calls (another copy writing): ask again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return "empty";
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return "empty";
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw SettingsError("Invalid data type for '" + name + "'");
    if (size == 0) return std::string();
    std::vector<char> data(static_cast<std::size_t>(size) + 1, '\0');
    DWORD got = size;
    rc = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &got);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc == ERROR_FILE_NOT_FOUND) return "empty";
    if (rc != ERROR_SUCCESS) return "empty";
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw SettingsError("Invalid data type for '" + name + "'");
    data[got < size ? got : size] = '\0';  // a value stored without its zero still ends here
    return std::string(data.data());
  }
  return "empty";
}

}  // namespace

void WriteSetting(const std::string& name, const std::string& section, const std::string& value) {
  Key key;
  CreateKey(kWriteKeyPrefix + section, key);
  SetText(key, name, value);
}

std::string ReadSetting(const std::string& name, const std::string& /*fallback*/) {
  return ReadText(kReadKey, name);
}

std::string ReadAutostart() {
  const std::string value = ReadText(kRunKeyRead, kAutostartName);
  return value == "empty" ? value : autostart::ProgramOfRunValue(value);
}

void SetAutostart(bool on) {
  if (on) {
    const std::string path = RunningProgramPath();
    Key key;
    CreateKey(kRunKeyWrite, key);
    SetText(key, kAutostartName, autostart::RunValue(path));
    return;
  }
  Key key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Relative(kRunKeyWrite).c_str(), 0, KEY_ALL_ACCESS,
                    key.out()) == ERROR_SUCCESS)
    RegDeleteValueA(key.get(), kAutostartName);  // a missing value is not an error
}

std::string RunningProgramPath() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw SettingsError("Cannot tell the path of the running program");
    if (n < buffer.size() - 1) return std::string(buffer.data(), n);
    if (buffer.size() > 32768 * 2)
      throw SettingsError("Cannot tell the path of the running program");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace skyfon::settings
