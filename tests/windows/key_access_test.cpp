// The installer's permission step (packaging/windows/skyfon_key_access.exe), run as the installer
// runs it and checked against the registry itself: both keys in the view the program uses carry
// an entry allowing the local Users group (S-1-5-32-545) full control, the program key's entry
// passes on to subkeys, what the keys allowed before is kept, and the Run key is not touched.
// The access lists are read here with the plain security functions and the SID compared as text,
// independently of the tool's own check. Whatever the keys held before a test is put back.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/windows/windows_path.hpp"
#include "ui/settings/registry_keys.hpp"

namespace {

namespace registry = skyfon::settings::registry;

constexpr REGSAM kView = sizeof(void*) == 4 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
constexpr REGSAM kOtherView = sizeof(void*) == 4 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
const std::string kVendorKey = "Software\\Velmora";
const std::string kProgramKey = registry::kProgramKey;
const std::string kSettingsKey = kProgramKey + "\\" + registry::kSettingsSection;

// A 32-bit process on 32-bit Windows has one view only; everywhere else the other view is apart.
bool OtherViewIsApart() {
  if (sizeof(void*) == 8) return true;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool KeyExists(const std::string& path, REGSAM view = kView) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

void CreateKey(const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | kView, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << path;
  RegCloseKey(key);
}

// The key's owner, group and access list as one self-relative block; nullopt for a missing key.
std::optional<std::vector<BYTE>> Descriptor(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | kView, &key) != ERROR_SUCCESS)
    return std::nullopt;
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  RegGetKeySecurity(key, what, nullptr, &size);
  std::vector<BYTE> bytes(size);
  const LONG rc = RegGetKeySecurity(key, what, bytes.data(), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

// One access entry, its SID as text ("S-1-5-32-545").
struct Entry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::wstring sid;
};

std::vector<Entry> Entries(const std::string& path) {
  std::vector<Entry> entries;
  const auto descriptor = Descriptor(path);
  if (!descriptor) return entries;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  auto* sd = const_cast<BYTE*>(descriptor->data());
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr)
    return entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
      continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    wchar_t* text = nullptr;
    std::wstring sid;
    if (ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &text)) {
      sid = text;
      LocalFree(text);
    }
    entries.push_back({header->AceType, header->AceFlags, ace->Mask, sid});
  }
  return entries;
}

bool IsUsersFullControl(const Entry& e) {
  return e.type == ACCESS_ALLOWED_ACE_TYPE && e.sid == L"S-1-5-32-545" &&
         (e.mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS && (e.flags & INHERIT_ONLY_ACE) == 0;
}

// Puts an access list on a key: SYSTEM and Administrators with full control (passed on to
// subkeys), plus `extra` entries; protected: inherits nothing from its parent.
void SetAccessList(const std::string& path, bool protectedList,
                   const std::vector<EXPLICIT_ACCESS_W>& extra = {}) {
  std::vector<PSID> sids;
  std::vector<EXPLICIT_ACCESS_W> entries;
  for (const wchar_t* text : {L"S-1-5-18", L"S-1-5-32-544"}) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(text, &sid));
    sids.push_back(sid);
    EXPLICIT_ACCESS_W e = {};
    e.grfAccessPermissions = KEY_ALL_ACCESS;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = CONTAINER_INHERIT_ACE;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    entries.push_back(e);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  PACL acl = nullptr;
  const DWORD made =
      SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
  for (PSID sid : sids) LocalFree(sid);
  ASSERT_EQ(made, static_cast<DWORD>(ERROR_SUCCESS));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | WRITE_DAC | kView, &key),
            ERROR_SUCCESS);
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (protectedList ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, what, nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  RegCloseKey(key);
  LocalFree(acl);
}

// An entry for the Users group: `mode` GRANT_ACCESS or DENY_ACCESS.
struct UsersEntry {
  UsersEntry(ACCESS_MODE mode, DWORD rights, DWORD inheritance) {
    ConvertStringSidToSidW(L"S-1-5-32-545", &sid);
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = mode;
    entry.grfInheritance = inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  }
  ~UsersEntry() { LocalFree(sid); }
  UsersEntry(const UsersEntry&) = delete;
  UsersEntry& operator=(const UsersEntry&) = delete;
  PSID sid = nullptr;
  EXPLICIT_ACCESS_W entry = {};
};

// Puts a key's saved owner, group and access list back.
void RestoreDescriptor(const std::string& path, const std::vector<BYTE>& bytes) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | WRITE_DAC | WRITE_OWNER | kView,
                    &key) != ERROR_SUCCESS)
    return;
  auto* sd = const_cast<BYTE*>(bytes.data());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  SetSecurityInfo(key, SE_REGISTRY_KEY, what, nullptr, nullptr, dacl, nullptr);
  RegCloseKey(key);
}

struct ToolRun {
  DWORD exitCode = 0;
  std::string output;  // standard output and error together
};

// Starts the tool as the installer does and waits for it.
ToolRun RunTool(const wchar_t* mode) {
  ToolRun run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::wstring command = L"\"" + WindowsPath(SKYFON_KEY_ACCESS_TOOL) + L"\" " + mode;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    ADD_FAILURE() << "cannot start " << SKYFON_KEY_ACCESS_TOOL << " (error " << GetLastError() << ")";
    run.exitCode = 0xFFFFFFFF;
    return run;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, 60000);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

class KeyAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& path : {kVendorKey, kProgramKey, kSettingsKey}) {
      if (!KeyExists(path)) createdKeys_.push_back(path);
    }
    savedProgram_ = Descriptor(kProgramKey);
    savedSettings_ = Descriptor(kSettingsKey);
    runBefore_ = Descriptor(registry::kRunKey);
    ASSERT_TRUE(runBefore_.has_value()) << "no Run key to compare with";
    inOtherViewBefore_ = KeyExists(kProgramKey, kOtherView);
  }

  void TearDown() override {
    if (savedSettings_) RestoreDescriptor(kSettingsKey, *savedSettings_);
    if (savedProgram_) RestoreDescriptor(kProgramKey, *savedProgram_);
    for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it)
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, it->c_str(), kView, 0);
  }

  // Both keys carry the grant, seen through the program's view only, and nothing else changed.
  void ExpectGranted() {
    const std::vector<Entry> program = Entries(kProgramKey);
    bool programOk = false;
    for (const Entry& e : program)
      if (IsUsersFullControl(e) && (e.flags & CONTAINER_INHERIT_ACE) != 0) programOk = true;
    EXPECT_TRUE(programOk) << "HKLM\\" << kProgramKey
                           << ": no entry giving the Users group full control, passed on to subkeys";
    bool settingsOk = false;
    for (const Entry& e : Entries(kSettingsKey))
      if (IsUsersFullControl(e)) settingsOk = true;
    EXPECT_TRUE(settingsOk) << "HKLM\\" << kSettingsKey << ": the Users group has no full control";
    if (OtherViewIsApart() && !inOtherViewBefore_) {
      EXPECT_FALSE(KeyExists(kProgramKey, kOtherView)) << "the key was made in the other view";
    }
    EXPECT_EQ(Descriptor(registry::kRunKey), runBefore_) << "the Run key's security changed";
  }

  std::vector<std::string> createdKeys_;
  std::optional<std::vector<BYTE>> savedProgram_;
  std::optional<std::vector<BYTE>> savedSettings_;
  std::optional<std::vector<BYTE>> runBefore_;
  bool inOtherViewBefore_ = false;
};

TEST_F(KeyAccess, GrantCreatesTheSettingsKeyAndOpensBothKeysToUsers) {
  const ToolRun run = RunTool(L"grant");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  ASSERT_TRUE(KeyExists(kSettingsKey)) << "HKLM\\" << kSettingsKey << " was not created";
  ExpectGranted();
  const ToolRun check = RunTool(L"check");
  EXPECT_EQ(check.exitCode, 0u) << check.output;
}

// Keys that an earlier version, or an administrator, left without the grant: the settings key
// inheriting from the program key, or not inheriting at all. What the keys allowed before stays,
// and so do the settings.
TEST_F(KeyAccess, GrantKeepsWhatExistingKeysAllowed) {
  for (const bool settingsProtected : {false, true}) {
    SCOPED_TRACE(settingsProtected ? "settings key inherits nothing" : "settings key inherits");
    CreateKey(kSettingsKey);
    SetAccessList(kProgramKey, /*protectedList=*/true);
    SetAccessList(kSettingsKey, settingsProtected);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey.c_str(), 0, KEY_ALL_ACCESS | kView, &key),
              ERROR_SUCCESS);
    const char freq[] = "99.800MHz";
    RegSetValueExA(key, "Freq", 0, REG_SZ, reinterpret_cast<const BYTE*>(freq), sizeof freq);
    RegCloseKey(key);

    const ToolRun run = RunTool(L"grant");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    ExpectGranted();
    for (const std::string& path : {kProgramKey, kSettingsKey}) {
      SCOPED_TRACE(path);
      int kept = 0;
      for (const Entry& e : Entries(path))
        if (e.type == ACCESS_ALLOWED_ACE_TYPE && (e.sid == L"S-1-5-18" || e.sid == L"S-1-5-32-544") &&
            (e.mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS && (e.flags & INHERIT_ONLY_ACE) == 0)
          ++kept;
      EXPECT_GE(kept, 2) << "SYSTEM's or the Administrators' entry was lost";
    }
    char text[32] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, kSettingsKey.c_str(), "Freq", RRF_RT_REG_SZ | kView,
                           nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, freq);
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kSettingsKey.c_str(), "Freq");
  }
}

TEST_F(KeyAccess, GrantingAgainChangesNothing) {
  ASSERT_EQ(RunTool(L"grant").exitCode, 0u);
  const auto program = Descriptor(kProgramKey);
  const auto settings = Descriptor(kSettingsKey);
  const ToolRun again = RunTool(L"grant");
  EXPECT_EQ(again.exitCode, 0u) << again.output;
  EXPECT_EQ(Descriptor(kProgramKey), program);
  EXPECT_EQ(Descriptor(kSettingsKey), settings) << "a second grant added or changed entries";
}

// The check mode the installer test relies on: each way the grant can be missing or undone is
// found and named, with a failing exit code.
TEST_F(KeyAccess, CheckFindsEachMissingPartOfTheGrant) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    const char* expected;  // in the output; nullptr: the check passes
  };
  const auto bothKeys = [] {
    CreateKey(kSettingsKey);
    SetAccessList(kProgramKey, true);
    SetAccessList(kSettingsKey, true);
  };
  const std::vector<Case> cases = {
      {"keys without the Users group", bothKeys, "has no full control"},
      {"read access only",
       [&] {
         bothKeys();
         UsersEntry read(GRANT_ACCESS, KEY_READ, CONTAINER_INHERIT_ACE);
         SetAccessList(kProgramKey, true, {read.entry});
         SetAccessList(kSettingsKey, true, {read.entry});
       },
       "has no full control"},
      {"the program key's entry not passed on",
       [&] {
         bothKeys();
         UsersEntry full(GRANT_ACCESS, KEY_ALL_ACCESS, NO_INHERITANCE);
         SetAccessList(kProgramKey, true, {full.entry});
         SetAccessList(kSettingsKey, true, {full.entry});
       },
       "not inherited by subkeys"},
      {"an entry denying the group",
       [&] {
         ASSERT_EQ(RunTool(L"grant").exitCode, 0u);
         UsersEntry deny(DENY_ACCESS, KEY_SET_VALUE, NO_INHERITANCE);
         UsersEntry full(GRANT_ACCESS, KEY_ALL_ACCESS, NO_INHERITANCE);
         SetAccessList(kSettingsKey, true, {deny.entry, full.entry});
       },
       "denies the Users group"},
      {"granted",
       [&] {
         bothKeys();
         ASSERT_EQ(RunTool(L"grant").exitCode, 0u);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    const ToolRun check = RunTool(L"check");
    if (c.expected == nullptr) {
      EXPECT_EQ(check.exitCode, 0u) << check.output;
    } else {
      EXPECT_EQ(check.exitCode, 1u) << check.output;
      EXPECT_NE(check.output.find(c.expected), std::string::npos) << check.output;
    }
  }
}

// An entry that an administrator put there to deny the Users group is not removed; the step then
// cannot do its job and says so with a failing exit code, which fails the installer.
TEST_F(KeyAccess, GrantFailsWhenAnEntryDeniesTheUsersGroup) {
  CreateKey(kSettingsKey);
  SetAccessList(kProgramKey, true);
  UsersEntry deny(DENY_ACCESS, KEY_SET_VALUE, NO_INHERITANCE);
  SetAccessList(kSettingsKey, true, {deny.entry});
  const ToolRun run = RunTool(L"grant");
  EXPECT_EQ(run.exitCode, 1u) << run.output;
  EXPECT_NE(run.output.find("did not take effect"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("v2.0 (" + std::string(sizeof(void*) == 4 ? "32" : "64") +
                            "-bit view): an entry denies the Users group access"),
            std::string::npos)
      << run.output;
}

TEST_F(KeyAccess, ToolRefusesAnUnknownCommand) {
  const ToolRun run = RunTool(L"revoke");
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.output.find("usage: skyfon_key_access grant|check"), std::string::npos) << run.output;
  EXPECT_EQ(KeyExists(kProgramKey), savedProgram_.has_value()) << "a refused command changed the keys";
}

}  // namespace
