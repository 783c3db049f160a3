// The start-up choice of driver backend on Windows: the kernel driver unless SKYFON_DRIVER says
// otherwise, and the simulated card still available on request (so the programs can be tried on
// a Windows machine without the card).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hw/driver_device.hpp"
#include "hw/win32_driver.hpp"
#include "sim/driver_select.hpp"
#include "transmitter/card_port.hpp"
#include "transmitter/skyfon.hpp"

namespace skyfon {
namespace {

constexpr const char* kVars[] = {"SKYFON_DRIVER", "SKYFON_SIM_CARD", "SKYFON_SIM_TRACE"};

// Sets (or with nullptr removes) a variable of this process's C runtime environment.
void SetVar(const char* name, const char* value) {
  ASSERT_EQ(_putenv_s(name, value != nullptr ? value : ""), 0);  // "" removes it
}

class BackendChoiceOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    previous_ = wd::SetActiveDriver(nullptr);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVars); ++i)
      SetVar(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    sim::SelectDriverFromEnvironment();  // drops any simulated driver a case installed
    wd::SetActiveDriver(previous_);
    wd::SetDriverSelectionError({});
  }

  std::vector<std::optional<std::string>> saved_;
  wd::DriverDevice* previous_ = nullptr;
};

TEST_F(BackendChoiceOnWindows, EachSettingPicksItsBackendAndTheCardReportsWhatItFinds) {
  struct Case {
    const char* driver;    // SKYFON_DRIVER (nullptr: unset)
    const char* card;      // SKYFON_SIM_CARD
    bool win32;            // the Win32 backend is the active one
    const char* lastError; // nullptr: the card opens
  } const cases[] = {
      {nullptr, nullptr, true, "Cannot open WinDriver device"},
      {"windrvr", "mem", true, "Cannot open WinDriver device"},
      {"sim", nullptr, false, nullptr},
      {"sim", "mem", false, nullptr},
      {"sim", "absent", false, "Cannot open WinDriver device"},
      {"sim", "none", false, "no cards found"},
      {"WINDRVR", nullptr, false,
       "Unknown driver backend 'WINDRVR' in SKYFON_DRIVER (expected windrvr or sim)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.driver ? c.driver : "(unset)") << " / "
                                      << (c.card ? c.card : "(unset)"));
    SetVar("SKYFON_DRIVER", c.driver);
    SetVar("SKYFON_SIM_CARD", c.card);
    SetVar("SKYFON_SIM_TRACE", nullptr);
    sim::SelectDriverFromEnvironment();
    EXPECT_EQ(wd::ActiveDriver() == wd::Win32Driver(), c.win32);

    TSkyfonCard card;
    const bool opened = card.Open();
    if (c.lastError == nullptr) {
      EXPECT_TRUE(opened) << card.LastError();
      ASSERT_NE(sim::SelectedSimDriver(), nullptr);
      EXPECT_EQ(sim::SelectedSimDriver()->LiveRegistrations(), 1u);
      card.PowerOn();
      card.SetFrequency(98500, 9);
      card.Close();
      EXPECT_EQ(sim::SelectedSimDriver()->LiveRegistrations(), 0u);
      EXPECT_EQ(sim::SelectedSimDriver()->OpenHandles(), 0u);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(card.LastError(), c.lastError);
      EXPECT_EQ(I2C::CardPortHandle(), nullptr);
    }
  }
}

}  // namespace
}  // namespace skyfon
