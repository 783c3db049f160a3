// The backend choice at start-up.
#include "sim/driver_select.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hw/card_list.hpp"
#include "sim/aux_bus.hpp"
#include "sim/scenarios.hpp"

#if defined(_WIN32)
#include "hw/win32_driver.hpp"
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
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
struct InstalledSysfsBackend {
  std::unique_ptr<sysfs::Files> files;  // outlives the driver that uses it
  std::unique_ptr<sysfs::SysfsDriver> driver;
};
InstalledSysfsBackend& InstalledSysfs() {
  static InstalledSysfsBackend backend;
  return backend;
}

// The real file access, with every write to a range file (resourceN) also handed to a bus watcher
// that appends the card's trace.
class TracedFiles final : public sysfs::Files {
 public:
  explicit TracedFiles(const std::string& tracePath) : bus_(tracePath) {}
  int Open(const std::string& path, int flags) override {
    const int fd = sysfs::Files::Open(path, flags);
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (fd >= 0 && name.size() == 9 && name.rfind("resource", 0) == 0) ranges_.push_back(fd);
    return fd;
  }
  void Close(int fd) override {
    std::erase(ranges_, fd);
    sysfs::Files::Close(fd);
  }
  long WriteAt(int fd, const void* data, std::size_t bytes, std::uint64_t offset) override {
    const long written = sysfs::Files::WriteAt(fd, data, bytes, offset);
    if (written > 0 && std::find(ranges_.begin(), ranges_.end(), fd) != ranges_.end()) {
      const auto* b = static_cast<const std::uint8_t*>(data);
      for (long i = 0; i < written; ++i) {
        bus_.OnRegisterWrite(static_cast<std::uint32_t>(offset + static_cast<std::uint64_t>(i)),
                             b[i]);
      }
    }
    return written;
  }

 private:
  AuxBus bus_;
  std::vector<int> ranges_;
};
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
    if (simTrace != nullptr && *simTrace != '\0') {
      choice.sysfsFiles = std::make_unique<TracedFiles>(simTrace);
      choice.sysfs = std::make_unique<sysfs::SysfsDriver>(root, *choice.sysfsFiles);
    } else {
      choice.sysfs = std::make_unique<sysfs::SysfsDriver>(root);
    }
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
  InstalledSysfs().driver = std::move(choice.sysfs);
  InstalledSysfs().files = std::move(choice.sysfsFiles);
#endif
  wd::SetDriverSelectionError(std::move(choice.error));
}

int ListCardsFromEnvironment(std::ostream& out, std::uint32_t vendorId, std::uint32_t deviceId) {
#if defined(_WIN32)
  // A window program has no console of its own: write to the one it was started from.
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    [[maybe_unused]] std::FILE* console = std::freopen("CONOUT$", "w", stdout);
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
