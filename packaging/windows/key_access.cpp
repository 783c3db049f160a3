// The permission step on the registry, through the wide Win32 security functions: the Users group
// is named by its well-known SID, never by its (localized) account name.
#include "packaging/windows/key_access.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "ui/settings/registry_keys.hpp"
#include "ui/settings/win32_owned.hpp"

namespace skyfon::key_access {

namespace {

namespace registry = skyfon::settings::registry;

// The view the installed program's own registry calls land in: a 32-bit program on 64-bit
// Windows is redirected into the 32-bit view, a 64-bit one uses the 64-bit view. This tool is
// built for the same target as the programs it is installed with.
constexpr REGSAM kProgramView = sizeof(void*) == 4 ? KEY_WOW64_32KEY : 0;
constexpr const char* kViewName = sizeof(void*) == 4 ? "32-bit view" : "64-bit view";

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string ProgramKeyPath() { return registry::kProgramKey; }
std::string SettingsKeyPath() {
  return std::string(registry::kProgramKey) + "\\" + registry::kSettingsSection;
}
std::string NameOf(const std::string& path) {
  return "HKLM\\" + path + " (" + kViewName + ")";
}

// "Access is denied. (error 5)"
std::string SystemText(DWORD code) {
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n != 0 && buffer != nullptr ? std::string(buffer, n) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "system error";
  return text + " (error " + std::to_string(code) + ")";
}

std::string Advice(DWORD code) {
  return code == ERROR_ACCESS_DENIED ? "; run the installer as an administrator" : "";
}

using Key = skyfon::settings::OwnedKey;
template <typename T>
using Local = skyfon::settings::OwnedLocal<T>;

// S-1-5-32-545, the local Users group, whatever the system's language calls it.
class UsersSid {
 public:
  UsersSid() {
    DWORD size = sizeof buffer_;
    if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, buffer_, &size))
      throw KeyAccessError("Cannot build the SID of the Users group: " + SystemText(GetLastError()));
  }
  PSID get() { return buffer_; }

 private:
  alignas(DWORD) BYTE buffer_[SECURITY_MAX_SID_SIZE] = {};
};

// The Users entry every key must end up with.
EXPLICIT_ACCESS_W UsersEntry(PSID users) {
  EXPLICIT_ACCESS_W entry = {};
  entry.grfAccessPermissions = KEY_ALL_ACCESS;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = CONTAINER_INHERIT_ACE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(users);
  return entry;
}

// The problems of one key's access list for the Users group (empty: it has full control).
// inheritToSubkeys: the allowing entry must also pass to subkeys.
std::vector<std::string> UsersProblems(const std::string& keyName, PACL dacl, PSID users,
                                       bool inheritToSubkeys) {
  // No access list at all lets everyone do everything.
  if (dacl == nullptr) return {};
  bool allowed = false;
  bool inherits = false;
  std::vector<std::string> problems;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
      continue;
    // Both entry types keep mask and SID at the same place.
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (!EqualSid(sid, users)) continue;
    const bool appliesHere = (header->AceFlags & INHERIT_ONLY_ACE) == 0;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      if (appliesHere && ace->Mask != 0)
        problems.push_back(keyName + ": an entry denies the Users group access");
      continue;
    }
    const bool full = (ace->Mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS || (ace->Mask & GENERIC_ALL) != 0;
    if (!full || !appliesHere) continue;
    allowed = true;
    if ((header->AceFlags & CONTAINER_INHERIT_ACE) != 0) inherits = true;
  }
  if (!allowed) {
    problems.push_back(keyName + ": the Users group (S-1-5-32-545) has no full control");
  } else if (inheritToSubkeys && !inherits) {
    problems.push_back(keyName + ": the Users group's full control is not inherited by subkeys");
  }
  return problems;
}

// Opens a key for its access list (and for changing it, when `write`).
LONG OpenForSecurity(const std::string& path, bool write, Key& key) {
  const REGSAM access = READ_CONTROL | (write ? WRITE_DAC : 0) | kProgramView;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, access, key.out());
}

// Adds the Users entry to the key's access list unless it is there already. Returns what it did.
std::string GrantOn(const std::string& path, bool inheritToSubkeys, UsersSid& users) {
  const std::string name = NameOf(path);
  Key key;
  LONG rc = OpenForSecurity(path, /*write=*/true, key);
  if (rc != ERROR_SUCCESS)
    throw KeyAccessError("Cannot open " + name + " to change its permissions: " +
                         SystemText(static_cast<DWORD>(rc)) + Advice(static_cast<DWORD>(rc)));
  PACL dacl = nullptr;
  Local<PSECURITY_DESCRIPTOR> descriptor;
  DWORD err = GetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, descriptor.out());
  if (err != ERROR_SUCCESS)
    throw KeyAccessError("Cannot read the permissions of " + name + ": " + SystemText(err));
  if (UsersProblems(name, dacl, users.get(), inheritToSubkeys).empty())
    return name + ": the Users group already has full control";

  EXPLICIT_ACCESS_W entry = UsersEntry(users.get());
  Local<PACL> merged;
  err = SetEntriesInAclW(1, &entry, dacl, merged.out());
  if (err != ERROR_SUCCESS)
    throw KeyAccessError("Cannot add the Users group to the permissions of " + name + ": " +
                         SystemText(err));
  err = SetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        merged.get(), nullptr);
  if (err != ERROR_SUCCESS)
    throw KeyAccessError("Cannot change the permissions of " + name + ": " + SystemText(err) +
                         Advice(err));
  return name + ": granted the Users group full control" +
         (inheritToSubkeys ? ", inherited by subkeys" : "");
}

std::vector<std::string> ProblemsOf(const std::string& path, bool inheritToSubkeys,
                                    UsersSid& users) {
  const std::string name = NameOf(path);
  Key key;
  const LONG rc = OpenForSecurity(path, /*write=*/false, key);
  if (rc == ERROR_FILE_NOT_FOUND) return {name + ": the key does not exist"};
  if (rc != ERROR_SUCCESS)
    return {name + ": cannot be opened: " + SystemText(static_cast<DWORD>(rc))};
  PACL dacl = nullptr;
  Local<PSECURITY_DESCRIPTOR> descriptor;
  const DWORD err = GetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, descriptor.out());
  if (err != ERROR_SUCCESS) return {name + ": its permissions cannot be read: " + SystemText(err)};
  return UsersProblems(name, dacl, users.get(), inheritToSubkeys);
}

}  // namespace

std::string ProgramKeyName() { return NameOf(ProgramKeyPath()); }
std::string SettingsKeyName() { return NameOf(SettingsKeyPath()); }

std::vector<std::string> GrantUsersFullControl() {
  UsersSid users;
  {
    Key created;
    DWORD disposition = 0;
    const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(SettingsKeyPath()).c_str(), 0,
                                    nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | kProgramView,
                                    nullptr, created.out(), &disposition);
    if (rc != ERROR_SUCCESS)
      throw KeyAccessError("Cannot create " + SettingsKeyName() + ": " +
                           SystemText(static_cast<DWORD>(rc)) + Advice(static_cast<DWORD>(rc)));
  }
  std::vector<std::string> done;
  done.push_back(GrantOn(ProgramKeyPath(), /*inheritToSubkeys=*/true, users));
  // Windows passes the new entry on to existing subkeys; where the system did not (or the subkey
  // does not inherit), the settings key gets the entry itself.
  done.push_back(GrantOn(SettingsKeyPath(), /*inheritToSubkeys=*/false, users));
  std::vector<std::string> problems = CheckUsersFullControl();
  if (!problems.empty()) {
    std::string text = "The permissions did not take effect:";
    for (const std::string& p : problems) text += "\n  " + p;
    throw KeyAccessError(text);
  }
  return done;
}

std::vector<std::string> CheckUsersFullControl() {
  UsersSid users;
  std::vector<std::string> problems = ProblemsOf(ProgramKeyPath(), /*inheritToSubkeys=*/true, users);
  const std::vector<std::string> settings =
      ProblemsOf(SettingsKeyPath(), /*inheritToSubkeys=*/false, users);
  problems.insert(problems.end(), settings.begin(), settings.end());
  return problems;
}

}  // namespace skyfon::key_access
