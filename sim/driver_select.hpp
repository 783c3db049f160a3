// The one choice of driver backend at start-up, from the environment:
//   SKYFON_DRIVER      windrvr (the kit's kernel driver; default on Windows), sysfs (the card
//                      through Linux's PCI sysfs files; default on Linux) or sim (the simulated
//                      card; default elsewhere, and only when asked for on Linux)
//   SKYFON_SYSFS_ROOT  the folder that stands for /sys for the sysfs backend, default /sys
//   SKYFON_SIM_CARD    scenario of the simulated driver (sim/scenarios.hpp), default io
//   SKYFON_SIM_TRACE   file the simulated card appends its trace to, default none; with the
//                      sysfs backend, the same trace of what reaches the real card's I/O
//                      registers (the writes to its resourceN files, decoded as the simulated
//                      card decodes them), so that a user can show what the card was sent
//
// The program entry calls SelectDriverFromEnvironment() once, before the card object opens the
// card. It never fails by itself: an unknown value leaves no backend and keeps a clear text as
// wd::DriverSelectionError(), which OpenCardPort throws before anything else, so the text reaches
// the user as the card's LastError like any other failure to open the card. On a system without
// the kernel driver, windrvr simply finds no device ("Cannot open WinDriver device").
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "hw/driver_device.hpp"
#include "sim/sim_driver.hpp"

#if defined(__linux__)
#include "hw/sysfs_driver.hpp"
#endif

namespace skyfon::sim {

struct DriverChoice {
  wd::DriverDevice* driver = nullptr;  // the backend to make active (null: none)
  std::unique_ptr<SimDriver> sim;      // owns the simulated driver when that is the choice
#if defined(__linux__)
  std::unique_ptr<sysfs::Files> sysfsFiles;   // the sysfs backend's file access when traced
  std::unique_ptr<sysfs::SysfsDriver> sysfs;  // owns the sysfs backend when that is the choice
#endif
  std::string error;                   // empty unless a value was unknown
};

// The choice for these variable values (null or empty: unset). No side effects.
DriverChoice ChooseDriver(const char* driver, const char* simCard, const char* simTrace,
                          const char* sysfsRoot = nullptr);

// Reads the environment, installs the chosen backend as the active driver and records the
// selection error (cleared on success). Call once at start-up; a later call replaces the choice.
void SelectDriverFromEnvironment();

// The simulated driver installed by SelectDriverFromEnvironment, or null.
SimDriver* SelectedSimDriver();

// --list-cards: chooses the backend from the environment, writes the card list (hw/card_list.hpp)
// to `out` and returns the program's exit code. A Windows program first takes the console of the
// command line that started it, if any.
int ListCardsFromEnvironment(std::ostream& out, std::uint32_t vendorId, std::uint32_t deviceId);

}  // namespace skyfon::sim
