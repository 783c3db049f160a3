// Private settings stores for tests.
#include "tests/settings/store_sandbox.hpp"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace skyfon::settings::testing {

#ifdef _WIN32

StoreSandbox::StoreSandbox() {
  static int counter = 0;
  root_ = "Software\\SkyfonStoreTests\\" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++counter);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, root_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create the test registry key");
  if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, key) != ERROR_SUCCESS) {
    RegCloseKey(key);
    throw std::runtime_error("cannot redirect HKEY_LOCAL_MACHINE");
  }
  key_ = key;
}

StoreSandbox::~StoreSandbox() {
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegCloseKey(static_cast<HKEY>(key_));
  RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\SkyfonStoreTests");  // only once it is empty
}

#else

namespace {
void Set(const char* name, bool had, const std::string& value) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}
}  // namespace

StoreSandbox::StoreSandbox() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) hadXdg_ = true, savedXdg_ = x;
  if (const char* h = std::getenv("HOME")) hadHome_ = true, savedHome_ = h;
  std::string pattern = (std::filesystem::temp_directory_path() / "skyfon-store-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  setenv("HOME", root_.c_str(), 1);
}

StoreSandbox::~StoreSandbox() {
  Set("XDG_CONFIG_HOME", hadXdg_, savedXdg_);
  Set("HOME", hadHome_, savedHome_);
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

#endif

}  // namespace skyfon::settings::testing
