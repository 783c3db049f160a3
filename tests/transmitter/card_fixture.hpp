// A fresh simulated driver and module state for each test, bit delays counted instead of spun,
// and small readers of what the simulated card saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hw/build_profile.hpp"
#include "hw/busy_wait.hpp"
#include "sim/aux_bus.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"
#include "transmitter/card_port.hpp"
#include "transmitter/i2c.hpp"
#include "transmitter/skyfon.hpp"

namespace skyfon::testing_support {

using Bytes = std::vector<std::uint8_t>;

// Steps of one bit delay in this build.
inline constexpr std::uint64_t kBitDelaySteps = BuildProfile.Year == 2005 ? 20000 : 30000;

// Records, for every bit delay, how many register writes the card had seen when it came, so a
// test can tell where the delays fall between the writes.
class DelayPlacement : public busy::Observer {
 public:
  explicit DelayPlacement(const sim::AuxBus& bus) : bus_(bus), previous_(busy::SetObserver(this)) {}
  ~DelayPlacement() override { busy::SetObserver(previous_); }
  DelayPlacement(const DelayPlacement&) = delete;
  DelayPlacement& operator=(const DelayPlacement&) = delete;

  void OnBusyWait(busy::Kind kind, std::uint32_t) override {
    if (kind == busy::Kind::BitDelay) writesBefore_.push_back(bus_.Writes().size());
  }
  // Bit delays that came after write `from` (an index into Writes()) and before write `to`.
  std::uint64_t Between(std::size_t from, std::size_t to) const {
    std::uint64_t n = 0;
    for (std::size_t w : writesBefore_) n += (w > from && w <= to) ? 1 : 0;
    return n;
  }
  std::uint64_t Count() const { return writesBefore_.size(); }

 private:
  const sim::AuxBus& bus_;
  busy::Observer* previous_;
  std::vector<std::size_t> writesBefore_;
};

// Indices into Writes() of the data writes that raise SCL; sclBefore is the level before the
// first kept write.
inline std::vector<std::size_t> ClockRises(const sim::AuxBus& bus, bool sclBefore = true) {
  std::vector<std::size_t> rises;
  bool scl = sclBefore;
  const auto& writes = bus.Writes();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].offset != sim::AuxBus::kDataOffset) continue;
    const bool high = (writes[i].value & 0x08) != 0;
    if (high && !scl) rises.push_back(i);
    scl = high;
  }
  return rises;
}

// The SDA level at each rising SCL edge of the kept writes.
inline std::vector<int> SdaAtClockRises(const sim::AuxBus& bus, bool sclBefore = true) {
  std::vector<int> levels;
  for (std::size_t i : ClockRises(bus, sclBefore)) {
    levels.push_back((bus.Writes()[i].value & 0x04) != 0 ? 1 : 0);
  }
  return levels;
}

// Each test starts as a process would: module state at its start values, one simulated driver
// of the given scenario active, and the bit delays counted.
class CardTest : public ::testing::Test {
 protected:
  explicit CardTest(const char* scenario = "io") : driver_(sim::MakeScenario(scenario)) {
    I2C::ResetStateForTesting();
  }

  // The first TIGER320 on the simulated bus.
  sim::SimCard& Tiger() {
    for (std::size_t i = 0; i < driver_->CardCount(); ++i) {
      if (driver_->Card(i).Spec().vendorId == I2C::kTigerVendorId) return driver_->Card(i);
    }
    throw std::logic_error("the scenario has no TIGER320");
  }
  sim::AuxBus& Bus() { return Tiger().Aux(); }

  // Opens the card and forgets what the open wrote and waited.
  void OpenAndClear() {
    ASSERT_TRUE(card_.Open()) << card_.LastError();
    Bus().ClearRecorded();
    units_.reset();
  }

  std::uint64_t Units() const { return units_.waits(busy::Kind::BitDelay); }

  sim::ScopedActiveDriver driver_;
  busy::CountingObserver units_;
  TSkyfonCard card_;  // destroyed first: its Close still reaches the driver
};

}  // namespace skyfon::testing_support
