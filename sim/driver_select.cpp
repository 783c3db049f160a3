// The backend choice at start-up.
#include "sim/driver_select.hpp"

#include <cstdlib>
#include <string_view>

#include "hw/card_list.hpp"
#include "sim/scenarios.hpp"

#if defined(_WIN32)
#include "hw/win32_driver.hpp"
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#endif

namespace skyfon::sim {

namespace {

// A value as it may be shown in a message: printable, and not overlong.
std::string Shown(std::string_view value) {
  constexpr std::size_t kMax = 40;
  std::string shown;
  for (char c : value.substr(0, kMax)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (value.size() > kMax) shown += "...";
  return shown;
}

std::unique_ptr<SimDriver>& Installed() {
  static std::unique_ptr<SimDriver> driver;
  return driver;
}

#if defined(__linux__)
std::unique_ptr<sysfs::SysfsDriver>& InstalledSysfs() {
  static std::unique_ptr<sysfs::SysfsDriver> driver;
  return driver;
}
#endif

#if defined(__linux__)
constexpr const char* kBackends = "(expected windrvr, sysfs or sim)";
#else
constexpr const char* kBackends = "(expected windrvr or sim)";
#endif

}  // namespace

DriverChoice ChooseDriver(const char* driver, const char* simCard, const char* simTrace,
                          const char* sysfsRoot) {
  DriverChoice choice;
  std::string_view backend = driver != nullptr ? driver : "";
  if (backend.empty()) {
    // The simulated card only when asked for where a real one can be reached.
#if defined(_WIN32)
    backend = "windrvr";
#elif defined(__linux__)
    backend = "sysfs";
#else
    backend = "sim";
#endif
  }
  if (backend == "windrvr") {
#if defined(_WIN32)
    choice.driver = wd::Win32Driver();
#endif
    return choice;
  }
  if (backend == "sysfs") {
#if defined(__linux__)
    const std::string root = sysfsRoot != nullptr && *sysfsRoot != '\0' ? sysfsRoot : "/sys";
    choice.sysfs = std::make_unique<sysfs::SysfsDriver>(root);
    choice.driver = choice.sysfs.get();
#else
    (void)sysfsRoot;
    choice.error = "The sysfs backend in SKYFON_DRIVER exists only on Linux";
#endif
    return choice;
  }
  if (backend != "sim") {
    choice.error = "Unknown driver backend '" + Shown(backend) + "' in SKYFON_DRIVER " + kBackends;
    return choice;
  }
  std::string_view scenario = simCard != nullptr && *simCard != '\0' ? simCard : "io";
  choice.sim = MakeScenario(scenario, simTrace != nullptr ? simTrace : "");
  if (!choice.sim) {
    choice.error = "Unknown simulated card '" + Shown(scenario) +
                   "' in SKYFON_SIM_CARD (expected io, mem, absent, old, none, two, locked or "
                   "unmatched)";
    return choice;
  }
  choice.driver = choice.sim.get();
  return choice;
}

void SelectDriverFromEnvironment() {
  DriverChoice choice = ChooseDriver(std::getenv("SKYFON_DRIVER"), std::getenv("SKYFON_SIM_CARD"),
                                     std::getenv("SKYFON_SIM_TRACE"),
                                     std::getenv("SKYFON_SYSFS_ROOT"));
  wd::SetActiveDriver(choice.driver);
  Installed() = std::move(choice.sim);  // the previous simulated driver, if any, goes now
#if defined(__linux__)
  InstalledSysfs() = std::move(choice.sysfs);
#endif
  wd::SetDriverSelectionError(std::move(choice.error));
}

int ListCardsFromEnvironment(std::ostream& out, std::uint32_t vendorId, std::uint32_t deviceId) {
#if defined(_WIN32)
  // A window program has no console of its own: write to the one it was started from.
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::FILE* ignored = nullptr;
    (void)ignored;
    ignored = std::freopen("CONOUT$", "w", stdout);
  }
#endif
  SelectDriverFromEnvironment();
  if (!wd::DriverSelectionError().empty()) {
    out << wd::DriverSelectionError() << ".\n";
    return 1;
  }
  const int code = ListCards(out, vendorId, deviceId);
  out.flush();
  return code;
}

SimDriver* SelectedSimDriver() { return Installed().get(); }

}  // namespace skyfon::sim
