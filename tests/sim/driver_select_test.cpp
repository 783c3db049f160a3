// The start-up choice of driver backend from the environment's values.
#include "sim/driver_select.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skyfon::sim {
namespace {

TEST(DriverChoice, ValuesAndWhatTheyChoose) {
#if defined(_WIN32)
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  const std::string overlong(200, 'x');
  struct Case {
    const char* driver;
    const char* card;
    bool sim;         // a simulated driver is chosen
    bool kernel;      // the kernel driver's backend is chosen
    const char* error;
  } const cases[] = {
      {nullptr, nullptr, !kWindows, kWindows, ""},
      {"", "", !kWindows, kWindows, ""},
      {"sim", nullptr, true, false, ""},
      {"sim", "mem", true, false, ""},
      {"sim", "absent", true, false, ""},
      {"windrvr", "bogus", false, kWindows, ""},  // the scenario only matters to the simulation
      {"xyz", nullptr, false, false,
       "Unknown driver backend 'xyz' in SKYFON_DRIVER (expected windrvr or sim)"},
      {"SIM", nullptr, false, false,
       "Unknown driver backend 'SIM' in SKYFON_DRIVER (expected windrvr or sim)"},
      {"sim", "bogus", false, false,
       "Unknown simulated card 'bogus' in SKYFON_SIM_CARD (expected io, mem, absent, old, none, two, "
       "locked or unmatched)"},
      {"s\nm", nullptr, false, false,
       "Unknown driver backend 's?m' in SKYFON_DRIVER (expected windrvr or sim)"},
      {overlong.c_str(), nullptr, false, false, nullptr},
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
    if (c.error != nullptr) {
      EXPECT_EQ(choice.error, c.error);
    } else {
      // An overlong value is cut short in the message.
      EXPECT_EQ(choice.error.find(overlong), std::string::npos);
      EXPECT_NE(choice.error.find("in SKYFON_DRIVER"), std::string::npos);
      EXPECT_LT(choice.error.size(), 120u);
    }
  }
}

}  // namespace
}  // namespace skyfon::sim
