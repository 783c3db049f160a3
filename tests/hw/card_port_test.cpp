// The card-open sequence through its public path: what each driver state leaves as the failure
// text, that nothing survives a failed open, the slot CardPort writes to, and what one CardPort
// write costs on memory and on I/O.
#include "transmitter/card_port.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "hw/addr32.hpp"
#include "hw/tiger320_lib.hpp"
#include "sim/driver_select.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"

namespace skyfon::I2C {
namespace {

// Sets or (value null) removes a variable of this process's environment, on every platform.
void SetEnvVar(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");  // an empty value removes the variable
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

using sim::ScopedActiveDriver;
using sim::SimCardBuilder;
using sim::SimDriverBuilder;

constexpr std::uint32_t kFnTransfer = 0x903;

// Runs OpenCardPort; the thrown text, or nullopt on success.
std::optional<std::string> TryOpen(CardHandle*& handle) {
  try {
    EXPECT_TRUE(OpenCardPort(handle));
    return std::nullopt;
  } catch (const std::runtime_error& e) {
    return std::string(e.what());
  }
}

// After a failed open nothing survives, and CardPort writes do nothing.
void ExpectFailedOpenLeftNothing(sim::SimDriver& driver, CardHandle* handle, std::size_t blocks) {
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(CardPortHandle(), nullptr);
  EXPECT_EQ(driver.LiveRegistrations(), 0u);
  EXPECT_EQ(driver.OpenHandles(), 0u);
  EXPECT_EQ(addr32::LiveBlocks(), blocks);
  const std::uint64_t calls = driver.CallCount();
  CardPortWrite(3, 0x55);
  CardPortWrite(2, 0x0F);
  EXPECT_EQ(driver.CallCount(), calls);
  for (std::size_t c = 0; c < driver.CardCount(); ++c) EXPECT_EQ(driver.Card(c).Aux().DataWrites(), 0u);
}

struct ScenarioCase {
  const char* scenario;
  const char* error;  // nullptr: opens
  std::uint32_t slot;
  bool memory;
};

void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.scenario; }

class Scenario : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(Scenario, OpensOrFailsWithItsText) {
  const ScenarioCase& c = GetParam();
  ScopedActiveDriver driver(sim::MakeScenario(c.scenario));
  const std::size_t blocks = addr32::LiveBlocks();
  CardHandle* handle = nullptr;
  const std::optional<std::string> error = TryOpen(handle);
  if (c.error != nullptr) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.error);
    ExpectFailedOpenLeftNothing(*driver, handle, blocks);
    return;
  }
  ASSERT_FALSE(error.has_value()) << *error;
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(CardPortHandle(), handle);
  EXPECT_EQ(CardPortSlot(), c.slot);
  EXPECT_EQ(handle->addressSpaces[c.slot].isMemory, c.memory);
  // The device was opened by the probe, the count and the card; only the card's stays open.
  EXPECT_EQ(driver->DeviceOpens(), 3u);
  EXPECT_EQ(driver->OpenHandles(), 1u);
  EXPECT_EQ(driver->LiveRegistrations(), 1u);

  CloseCardPort(handle);
  EXPECT_EQ(CardPortHandle(), nullptr);
  ExpectFailedOpenLeftNothing(*driver, nullptr, blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Scenario,
    ::testing::Values(ScenarioCase{"io", nullptr, 0, false}, ScenarioCase{"mem", nullptr, 0, true},
                      ScenarioCase{"two", nullptr, 0, false},
                      ScenarioCase{"absent", "Cannot open WinDriver device", 0, false},
                      ScenarioCase{"old", "Error - incorrect WinDriver version", 0, false},
                      ScenarioCase{"none", "no cards found", 0, false},
                      ScenarioCase{"locked", "Failed locking device", 0, false},
                      ScenarioCase{"unmatched", "Card does not have all items expected for TIGER320", 0,
                                   false}),
    [](const ::testing::TestParamInfo<ScenarioCase>& p) { return std::string(p.param.scenario); });

// The texts that reach the user only when the driver or the bus changes between the steps of the
// open: the probe opens the device first, the count second, the card third.
TEST(CardPort, ADriverChangingBetweenTheStepsFailsWithTheStepsText) {
  const std::uint32_t old = BuildProfile.MinDriverVersion - 1;
  struct Case {
    const char* name;
    sim::SimChange change;
    const char* error;
  } const cases[] = {
      {"device gone before the count", {1, false, {}, false}, "Failed opening WinDriver device"},
      {"device gone before the card", {2, false, {}, false}, "Failed opening WinDriver device"},
      {"older driver before the count", {1, {}, old, false}, "Incorrect WinDriver version"},
      {"older driver before the card", {2, {}, old, false}, "Incorrect WinDriver version"},
      {"card pulled before the count", {1, {}, {}, true}, "no cards found"},
      {"card pulled before the card", {2, {}, {}, true}, "Could not find PCI card"},
      {"change after the open", {3, false, old, true}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedActiveDriver driver(SimDriverBuilder()
                                  .Card(SimCardBuilder().IoItem(0xC000, 256).Bar(0, 0xC001))
                                  .Change(c.change)
                                  .Build());
    const std::size_t blocks = addr32::LiveBlocks();
    CardHandle* handle = nullptr;
    const std::optional<std::string> error = TryOpen(handle);
    if (c.error == nullptr) {
      EXPECT_FALSE(error.has_value());
      CloseCardPort(handle);  // the card's own device handle still reaches the driver
      handle = nullptr;
    } else {
      EXPECT_EQ(error.value_or(""), c.error);
    }
    ExpectFailedOpenLeftNothing(*driver, handle, blocks);
  }
}

TEST(CardPort, DriverVersionsAroundTheBuildsMinimum) {
  const bool older = BuildProfile.Year == 2005;
  struct Case {
    std::uint32_t version;
    bool accepted;
  } const cases[] = {{older ? 503u : 799u, false}, {older ? 504u : 800u, true}, {0, false},
                     {older ? 800u : 1100u, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ScopedActiveDriver driver(
        SimDriverBuilder().Version(c.version).Card(SimCardBuilder().IoItem(0xC000, 256).Bar(0, 0xC001)).Build());
    const std::size_t blocks = addr32::LiveBlocks();
    CardHandle* handle = nullptr;
    const std::optional<std::string> error = TryOpen(handle);
    if (c.accepted) {
      EXPECT_FALSE(error.has_value());
      CloseCardPort(handle);
    } else {
      EXPECT_EQ(error.value_or(""), "Error - incorrect WinDriver version");
      ExpectFailedOpenLeftNothing(*driver, handle, blocks);
    }
  }
}

TEST(CardPort, IoSlotWriteIsExactlyOneByteTransfer) {
  ScopedActiveDriver driver(sim::MakeScenario("io"));
  CardHandle* handle = nullptr;
  ASSERT_FALSE(TryOpen(handle).has_value());
  driver->ClearCalls();
  CardPortWrite(3, 0xAB);
  const std::vector<sim::SimCall> calls = driver->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, kFnTransfer);
  EXPECT_TRUE(calls[0].accepted);
  EXPECT_EQ(calls[0].cmd, 23u);
  EXPECT_EQ(calls[0].bytes, 1u);
  EXPECT_EQ(calls[0].autoinc, 1u);
  EXPECT_EQ(calls[0].port, 0xC003u);
  const std::size_t card = driver->CardCount() - 1;  // the TIGER320 comes after the other device
  EXPECT_EQ(driver->Card(card).Aux().WritesTo(3), std::vector<std::uint8_t>{0xAB});
  CloseCardPort(handle);
}

TEST(CardPort, MemorySlotWriteIsOneStoreWithoutDriverCall) {
  ScopedActiveDriver driver(sim::MakeScenario("mem"));
  CardHandle* handle = nullptr;
  ASSERT_FALSE(TryOpen(handle).has_value());
  driver->ClearCalls();
  CardPortWrite(3, 0x5A);
  CardPortWrite(2, 0x0C);
  EXPECT_EQ(driver->CallCount(), 0u);
  const std::size_t card = driver->CardCount() - 1;
  EXPECT_EQ(driver->Card(card).Memory(0)[3], 0x5A);
  EXPECT_EQ(driver->Card(card).Memory(0)[2], 0x0C);
  EXPECT_EQ(driver->Card(card).Aux().DataWrites(), 0u) << "the trace sees nothing of memory";
  CloseCardPort(handle);
}

TEST(CardPort, UsesTheLowestActiveSlot) {
  // Slot 0 reads as a register no item matches; slots 1 and 3 both hold items.
  ScopedActiveDriver driver(SimDriverBuilder()
                                .Card(SimCardBuilder()
                                          .IoItem(0xD000, 16).MemItem(0xFEBF0000, 256)
                                          .Bar(0, 0xE001).Bar(1, 0xFEBF0000).Bar(3, 0xD001))
                                .Build());
  CardHandle* handle = nullptr;
  ASSERT_FALSE(TryOpen(handle).has_value());
  EXPECT_FALSE(IsAddressSpaceActive(handle, 0));
  EXPECT_EQ(CardPortSlot(), 1u);
  driver->ClearCalls();
  CardPortWrite(3, 0x99);
  EXPECT_EQ(driver->CallCount(), 0u) << "slot 1 is the memory item";
  EXPECT_EQ(driver->Card(0).Memory(1)[3], 0x99);
  CloseCardPort(handle);
}

TEST(CardPort, OpensTheFirstOfTwoCardsInScanOrder) {
  ScopedActiveDriver driver(sim::MakeScenario("two"));
  CardHandle* handle = nullptr;
  ASSERT_FALSE(TryOpen(handle).has_value());
  ASSERT_EQ(driver->Registrations().size(), 1u);
  EXPECT_EQ(driver->Registrations()[0].card, 0u);
  CardPortWrite(3, 0x42);
  EXPECT_EQ(driver->Card(0).Aux().WritesTo(3), std::vector<std::uint8_t>{0x42});
  EXPECT_TRUE(driver->Card(1).Aux().WritesTo(3).empty());
  CloseCardPort(handle);
}

TEST(CardPort, InterruptItemIsRegisteredAsNone) {
  ScopedActiveDriver driver(sim::MakeScenario("io"));
  CardHandle* handle = nullptr;
  ASSERT_FALSE(TryOpen(handle).has_value());
  ASSERT_EQ(driver->Registrations().size(), 1u);
  EXPECT_EQ(driver->Registrations()[0].itemKinds, (std::vector<std::uint32_t>{3, 0}));
  CloseCardPort(handle);
}

TEST(CardPort, WritesBeforeOpenAndAfterCloseDoNothing) {
  ScopedActiveDriver driver(sim::MakeScenario("io"));
  CardPortWrite(3, 1);
  EXPECT_EQ(driver->CallCount(), 0u);
  CardHandle* handle = nullptr;
  ASSERT_FALSE(TryOpen(handle).has_value());
  CloseCardPort(handle);
  driver->ClearCalls();
  CardPortWrite(3, 1);
  EXPECT_EQ(driver->CallCount(), 0u);
  CloseCardPort(nullptr);  // harmless
}

TEST(CardPort, AFailedReopenClearsThePreviousCard) {
  ScopedActiveDriver driver(SimDriverBuilder().Card(SimCardBuilder().IoItem(0xC000, 256).Bar(0, 0xC001)).Build());
  CardHandle* first = nullptr;
  ASSERT_FALSE(TryOpen(first).has_value());
  CardHandle* second = nullptr;
  // The card is still claimed by the first open, so the second claim is refused.
  EXPECT_EQ(TryOpen(second).value_or(""), "Failed locking device");
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(CardPortHandle(), nullptr);
  CloseCard(first);
  EXPECT_EQ(driver->LiveRegistrations(), 0u);
  EXPECT_EQ(driver->OpenHandles(), 0u);
}

// The start-up backend choice: an unknown value reaches the user as the failure to open the card.
class BackendChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* value = std::getenv(name);
      saved_.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    previous_ = wd::ActiveDriver();
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
      SetEnvVar(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    wd::SetActiveDriver(previous_);
    wd::SetDriverSelectionError({});
  }
  static constexpr const char* kVars[] = {"SKYFON_DRIVER", "SKYFON_SIM_CARD", "SKYFON_SIM_TRACE",
                                          "SKYFON_SYSFS_ROOT"};
  std::vector<std::optional<std::string>> saved_;
  wd::DriverDevice* previous_ = nullptr;
};

TEST_F(BackendChoice, UnknownValuesBecomeTheOpenFailure) {
  struct Case {
    const char* driver;
    const char* card;
    const char* error;  // nullptr: opens
  } const cases[] = {
#if defined(__linux__)
      {"xyz", nullptr,
       "Unknown driver backend 'xyz' in SKYFON_DRIVER (expected windrvr, sysfs or sim)"},
#else
      {"xyz", nullptr, "Unknown driver backend 'xyz' in SKYFON_DRIVER (expected windrvr or sim)"},
#endif
      {"sim", "bogus",
       "Unknown simulated card 'bogus' in SKYFON_SIM_CARD (expected io, mem, absent, old, none, two, "
       "locked or unmatched)"},
      {"sim", "locked", "Failed locking device"},
      {"sim", nullptr, nullptr},
#if defined(_WIN32)
      // Unset means the kernel driver on Windows, which this machine does not have.
      {nullptr, "mem", "Cannot open WinDriver device"},
#elif defined(__linux__)
      // Unset means the real card through sysfs, here under a root without PCI files.
      {nullptr, "mem",
       "Cannot open WinDriver device: the PCI device folder /nonexistent-sysfs/bus/pci/devices "
       "cannot be read (No such file or directory)"},
#else
      {nullptr, "mem", nullptr},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.driver ? c.driver : "(unset)") << " / "
                                    << (c.card ? c.card : "(unset)"));
    SetEnvVar("SKYFON_DRIVER", c.driver);
    SetEnvVar("SKYFON_SIM_CARD", c.card);
    SetEnvVar("SKYFON_SIM_TRACE", nullptr);
    SetEnvVar("SKYFON_SYSFS_ROOT", "/nonexistent-sysfs");
    sim::SelectDriverFromEnvironment();
    CardHandle* handle = nullptr;
    const std::optional<std::string> error = TryOpen(handle);
    if (c.error == nullptr) {
      EXPECT_FALSE(error.has_value()) << *error;
      ASSERT_NE(sim::SelectedSimDriver(), nullptr);
      EXPECT_EQ(sim::SelectedSimDriver()->LiveRegistrations(), 1u);
      CloseCardPort(handle);
      EXPECT_EQ(sim::SelectedSimDriver()->LiveRegistrations(), 0u);
    } else {
      EXPECT_EQ(error.value_or(""), c.error);
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(CardPortHandle(), nullptr);
      if (sim::SelectedSimDriver() != nullptr) {
        EXPECT_EQ(sim::SelectedSimDriver()->LiveRegistrations(), 0u);
        EXPECT_EQ(sim::SelectedSimDriver()->OpenHandles(), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace skyfon::I2C
