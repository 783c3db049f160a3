// The named set-ups of the simulated driver that SKYFON_SIM_CARD chooses between.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sim/sim_driver.hpp"

namespace skyfon::sim {

// io, mem, absent, old, none, two, locked, unmatched.
inline constexpr const char* kScenarioNames[] = {"io",   "mem", "absent", "old",
                                                 "none", "two", "locked", "unmatched"};

// The driver of a named scenario, its cards tracing to tracePath (empty: no trace);
// nullptr for a name that is none of the above.
std::unique_ptr<SimDriver> MakeScenario(std::string_view name, const std::string& tracePath = {});

}  // namespace skyfon::sim
