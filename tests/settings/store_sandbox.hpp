// A private, empty settings store for one test: a fresh XDG_CONFIG_HOME (and HOME) of its own
// outside Windows, a private registry tree standing in for HKEY_LOCAL_MACHINE on Windows. The
// previous state comes back when the sandbox ends.
#pragma once

#include <string>

namespace skyfon::settings::testing {

class StoreSandbox {
 public:
  StoreSandbox();
  ~StoreSandbox();
  StoreSandbox(const StoreSandbox&) = delete;
  StoreSandbox& operator=(const StoreSandbox&) = delete;

  // Outside Windows: the sandbox folder, which XDG_CONFIG_HOME and HOME name at the start.
  // On Windows: the key (under HKEY_CURRENT_USER) standing in for HKEY_LOCAL_MACHINE.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string savedXdg_, savedHome_;
  bool hadXdg_ = false, hadHome_ = false;
  void* key_ = nullptr;
};

}  // namespace skyfon::settings::testing
