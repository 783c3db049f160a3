// The card-open sequence and CardPort, the one-byte register write through which every AUX pin
// change reaches the card.
//
// Usage (the card object):
//   Open:  CardHandle* h = nullptr;
//          I2C::OpenCardPort(h);        // throws std::runtime_error with the failure text;
//                                       // on success h is owned by the caller
//          I2C::CardPortWrite(2, dir);  // AUX direction; offset 3 is AUX data
//   Close: I2C::CloseCardPort(h); h = nullptr;
// CardPortWrite stores the byte before it returns, reports nothing, allocates nothing, and does
// nothing while no card is open (before a successful open, after a failed one, after the close).
#pragma once

#include <cstdint>

namespace skyfon {
struct CardHandle;
}

namespace skyfon::I2C {

inline constexpr std::uint32_t kTigerVendorId = 0xE159;
inline constexpr std::uint32_t kTigerDeviceId = 0x0001;

// Counts the cards, opens the first in the driver's scan order and makes it CardPort's card.
CardHandle* OpenFirstCard(std::uint32_t vendorId, std::uint32_t deviceId);  // throws
// Checks the driver, opens the first TIGER320 and chooses its lowest active address space.
// On failure handle stays null and CardPort has no card.
bool OpenCardPort(CardHandle*& handle);  // throws
// One byte at an offset of CardPort's address space; nothing without a card.
void CardPortWrite(std::uint32_t offset, std::uint8_t value);
// Closes the card; CardPort loses its card even if closing fails.
void CloseCardPort(CardHandle* handle);

// CardPort's current card (null when none) and slot, for tests and diagnostics.
CardHandle* CardPortHandle();
std::uint32_t CardPortSlot();

}  // namespace skyfon::I2C
