#include "sim/aux_bus.hpp"

#include <utility>

namespace skyfon::sim {

AuxBus::AuxBus(std::string tracePath) : tracePath_(std::move(tracePath)) {}

void AuxBus::OnRegisterWrite(std::uint32_t, std::uint8_t) {}

}  // namespace skyfon::sim
