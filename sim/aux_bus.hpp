// What the simulated card does with its AUX registers: it watches the pins, decodes the I2C bus
// and feeds the virtual devices on it. (Being filled in: the watcher and devices.)
#pragma once

#include <cstdint>
#include <string>

namespace skyfon::sim {

class AuxBus {
 public:
  // tracePath: file to which each event is appended (empty: no trace).
  explicit AuxBus(std::string tracePath = {});
  // A byte written into the card's register space at this offset (2: direction, 3: data).
  void OnRegisterWrite(std::uint32_t offset, std::uint8_t value);

 private:
  std::string tracePath_;
};

}  // namespace skyfon::sim
