// The backend choice at start-up.
#include "sim/driver_select.hpp"

#include <cstdlib>
#include <string_view>

#include "sim/scenarios.hpp"

#if defined(_WIN32)
#include "hw/win32_driver.hpp"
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

}  // namespace

DriverChoice ChooseDriver(const char* driver, const char* simCard, const char* simTrace) {
  DriverChoice choice;
  std::string_view backend = driver != nullptr ? driver : "";
  if (backend.empty()) {
#if defined(_WIN32)
    backend = "windrvr";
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
  if (backend != "sim") {
    choice.error = "Unknown driver backend '" + Shown(backend) +
                   "' in SKYFON_DRIVER (expected windrvr or sim)";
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
                                     std::getenv("SKYFON_SIM_TRACE"));
  wd::SetActiveDriver(choice.driver);
  Installed() = std::move(choice.sim);  // the previous simulated driver, if any, goes now
  wd::SetDriverSelectionError(std::move(choice.error));
}

SimDriver* SelectedSimDriver() { return Installed().get(); }

}  // namespace skyfon::sim
