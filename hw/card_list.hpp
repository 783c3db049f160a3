// The card finder behind --list-cards: every TIGER320 the active driver backend finds, its
// address spaces, what the backend knows of it (the kernel driver bound to it on Linux) and
// whether this user may open it. It goes through the kernel interface like the card library, so
// it answers the same on every backend (the kit's driver on Windows, sysfs on Linux, the
// simulated driver).
#pragma once

#include <cstdint>
#include <ostream>

namespace skyfon {

// Writes the list; returns 0 when at least one card may be opened, 1 otherwise (no driver, a
// driver too old, no card, or no card that may be opened).
int ListCards(std::ostream& out, std::uint32_t vendorId, std::uint32_t deviceId);

}  // namespace skyfon
