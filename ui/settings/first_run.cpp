// First-run values: the stored text when there is one, else the caller's first-run value.
#include "ui/settings/first_run.hpp"

#include "ui/settings/settings_store.hpp"

namespace skyfon::settings {

std::string ReadSettingOr(const std::string& name, const std::string& firstRunValue) {
  std::string stored = ReadSetting(name, firstRunValue);
  return stored == "empty" ? firstRunValue : stored;
}

}  // namespace skyfon::settings
