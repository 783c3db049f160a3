// Each window test runs on a fresh simulated card (with a trace of its own), an empty settings
// store of its own, the busy waits counted instead of spun, and the window's error reports and
// setting writes collected instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hw/busy_wait.hpp"
#include "sim/aux_bus.hpp"
#include "sim/sim_driver.hpp"
#include "ui/main/unMain.hpp"

namespace skyfon::window_test {

// A card call as the simulated card saw it, told apart by its register and bus pattern:
// "PowerOn", "PowerOff", "Stereo", "Mono", "SetFrequency(kHz,level)".
using CardCalls = std::vector<std::string>;
using Writes = std::vector<std::pair<std::string, std::string>>;

class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(const char* scenario = "io");
  ~WindowTest() override;

  // Stores a setting before the window exists (as an earlier run would have).
  void Seed(const std::string& name, const std::string& value);
  std::string Stored(const std::string& name) const;

  // Creates the window (FormCreate); the card calls and writes seen so far are forgotten.
  TfoMain& Create();
  // Creates the window if needed, shows it and waits for its first activation.
  TfoMain& CreateAndActivate();
  TfoMain& Window() { return *window_; }

  // The card's bus and the calls it saw since Create() or the last ForgetCalls().
  sim::AuxBus& Bus();
  CardCalls Calls() const;
  void ForgetCalls();
  Writes TakeWrites() { return std::exchange(writes_, {}); }

  busy::CountingObserver waits_;
  std::vector<ErrorReport> reports_;
  Writes writes_;

 private:
  QTemporaryDir dir_;
  std::optional<QByteArray> savedXdg_;
  std::string tracePath_;
  std::size_t traceMark_ = 0;  // trace lines before the calls of interest
  sim::ScopedActiveDriver driver_;
  std::unique_ptr<TfoMain> window_;  // destroyed before the driver
};

// Tells the card calls apart in trace lines ("dir XX", "data XX", "i2c ..."). RDS frames and
// anything else that is no card call of the window is listed as it stands.
CardCalls ParseCardCalls(const std::vector<std::string>& lines);

// The RT bytes the card's encoder got last in `calls`, as the card's character set codes them
// (2005: the encoder memory's RT positions, trailing zeros dropped; 2006+: the RT command's
// value); nullopt when no RT went to the card.
std::optional<std::string> RtOnAir(const CardCalls& calls);

}  // namespace skyfon::window_test
