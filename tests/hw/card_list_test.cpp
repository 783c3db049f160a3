// The card finder behind --list-cards, over the kernel interface on the simulated driver (the
// path the kit's driver takes on Windows): what it prints for each state of the driver, its exit
// code, and that asking whether a card may be opened leaves nothing claimed or open.
#include "hw/card_list.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "hw/build_profile.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"

namespace skyfon {
namespace {

struct ListCase {
  const char* scenario;
  int code;
  std::vector<std::string> parts;  // in this order in the output
};

TEST(CardList, WhatEachDriverStateLists) {
  const std::string min = std::to_string(BuildProfile.MinDriverVersion);
  const ListCase cases[] = {
      {"io", 0,
       {"Cards with vendor 0xE159 and device 0x0001 (" + std::string(BuildProfile.AppTitle) + ")\n",
        "Driver: version " + min + " (WinDriver V",
        "Card 0 (the one this program opens): bus 0, slot 9, function 0\n"
        "  I/O 0xC000, 256 bytes\n  interrupt 11\n  may open: yes\n"}},
      {"mem", 0, {"  memory 0xFEBF0000, 4096 bytes\n  interrupt 11\n  may open: yes\n"}},
      {"two", 0,
       {"Card 0 (the one this program opens): bus 0, slot 9, function 0\n  I/O 0xC000",
        "may open: yes\n", "Card 1: bus 0, slot 10, function 0\n  I/O 0xD000", "may open: yes\n"}},
      {"locked", 1, {"  may open: no (the driver refused to claim it)\n"}},
      {"none", 1, {"No card found.\n"}},
      {"absent", 1, {"The driver cannot be opened.\n"}},
      {"old", 1, {"This program needs version " + min + " or later.\n"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    sim::ScopedActiveDriver driver(sim::MakeScenario(c.scenario));
    std::ostringstream out;
    EXPECT_EQ(ListCards(out, 0xE159, 0x0001), c.code);
    const std::string list = out.str();
    std::size_t at = 0;
    for (const std::string& part : c.parts) {
      const std::size_t found = list.find(part, at);
      EXPECT_NE(found, std::string::npos) << "missing, in order:\n" << part << "\nin:\n" << list;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_EQ(list.find("0x8086"), std::string::npos) << list;  // the other device is not listed
    EXPECT_EQ(driver->LiveRegistrations(), 0u);
    EXPECT_EQ(driver->OpenHandles(), 0u);
  }
}

}  // namespace
}  // namespace skyfon
