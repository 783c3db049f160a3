// The start-up choice of driver backend from the environment's values.
#include "sim/driver_select.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hw/tiger320_lib.hpp"
#if defined(__linux__)
#include "tests/support/fake_sysfs.hpp"
#endif

namespace skyfon::sim {
namespace {

TEST(DriverChoice, ValuesAndWhatTheyChoose) {
#if defined(_WIN32)
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
#if defined(__linux__)
  constexpr bool kLinux = true;
#else
  constexpr bool kLinux = false;
#endif
  // Unset: the real card's backend of the platform; the simulation only where there is none.
  constexpr bool kSimByDefault = !kWindows && !kLinux;
  // The backends a value may name here.
  const std::string expected =
      kLinux ? "(expected windrvr, sysfs or sim)" : "(expected windrvr or sim)";
  const std::string overlong(200, 'x');
  struct Case {
    const char* driver;
    const char* card;
    bool sim;         // a simulated driver is chosen
    bool kernel;      // the kernel driver's backend (Windows) or the sysfs backend (Linux)
    std::optional<std::string> error;  // nullopt: an overlong value's message
  } const cases[] = {
      {nullptr, nullptr, kSimByDefault, !kSimByDefault, ""},
      {"", "", kSimByDefault, !kSimByDefault, ""},
      {"sim", nullptr, true, false, ""},
      {"sim", "mem", true, false, ""},
      {"sim", "absent", true, false, ""},
      {"windrvr", "bogus", false, kWindows, ""},  // the scenario only matters to the simulation
      {"sysfs", "io", false, kLinux,
       kLinux ? "" : "The sysfs backend in SKYFON_DRIVER exists only on Linux"},
      {"xyz", nullptr, false, false,
       "Unknown driver backend 'xyz' in SKYFON_DRIVER " + expected},
      {"SIM", nullptr, false, false,
       "Unknown driver backend 'SIM' in SKYFON_DRIVER " + expected},
      {"sim", "bogus", false, false,
       "Unknown simulated card 'bogus' in SKYFON_SIM_CARD (expected io, mem, absent, old, none, two, "
       "locked or unmatched)"},
      {"s\nm", nullptr, false, false,
       "Unknown driver backend 's?m' in SKYFON_DRIVER " + expected},
      {overlong.c_str(), nullptr, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.driver ? c.driver : "(unset)") << " / "
                                    << (c.card ? c.card : "(unset)"));
    DriverChoice choice = ChooseDriver(c.driver, c.card, nullptr);
    EXPECT_EQ(choice.sim != nullptr, c.sim);
    if (c.sim) {
      EXPECT_EQ(choice.driver, choice.sim.get());
    }
    EXPECT_EQ(choice.driver != nullptr && choice.sim == nullptr, c.kernel);
#if defined(__linux__)
    if (c.kernel) {
      ASSERT_NE(choice.sysfs, nullptr);
      EXPECT_EQ(choice.driver, choice.sysfs.get());
    }
#endif
    if (c.error) {
      EXPECT_EQ(choice.error, *c.error);
    } else {
      // An overlong value is cut short in the message.
      EXPECT_EQ(choice.error.find(overlong), std::string::npos);
      EXPECT_NE(choice.error.find("in SKYFON_DRIVER"), std::string::npos);
      EXPECT_LT(choice.error.size(), 120u);
    }
  }
}

#if defined(__linux__)
// With a trace file named, the sysfs backend traces what reaches the card's I/O registers the
// way the simulated card traces it.
TEST(DriverChoice, SysfsBackendTracesTheCardsRegisterWrites) {
  testing_support::FakeSysfs tree;
  tree.Add(testing_support::FakeFunction("0000:00:09.0").Io(0, 0xC000, 256));
  const std::string trace = tree.Root() + "/trace.txt";
  {
    DriverChoice choice = ChooseDriver("sysfs", nullptr, trace.c_str(), tree.Root().c_str());
    wd::DriverDevice* previous = wd::SetActiveDriver(choice.driver);
    CardHandle* card = nullptr;
    ASSERT_TRUE(OpenCard(card, 0xE159, 0x0001, 0)) << CardLibError;
    WriteCardByte(card, 0, 3, 0x04);
    WriteCardByte(card, 0, 3, 0x0C);
    WriteCardByte(card, 0, 2, 0x2F);
    CloseCard(card);
    wd::SetActiveDriver(previous);
  }
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"data 04", "data 0C", "dir 2F"}));
}

TEST(DriverChoice, SysfsRootFromItsVariableElseSys) {
  EXPECT_EQ(ChooseDriver("sysfs", nullptr, nullptr, nullptr).sysfs->Root(), "/sys");
  EXPECT_EQ(ChooseDriver("sysfs", nullptr, nullptr, "").sysfs->Root(), "/sys");
  EXPECT_EQ(ChooseDriver(nullptr, nullptr, nullptr, "/tmp/tree/").sysfs->Root(), "/tmp/tree");
  EXPECT_EQ(ChooseDriver("sysfs", nullptr, nullptr, "/tmp/tree").sysfs->DevicesFolder(),
            "/tmp/tree/bus/pci/devices");
}
#endif

}  // namespace
}  // namespace skyfon::sim
