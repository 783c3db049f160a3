// The card library of the TIGER320 PCI bridge: finds and claims the card through the kernel
// interface, works out which of its seven address spaces are present and writes bytes into them.
// Failures are reported as a false or zero result plus the text CardLibError.
#pragma once

#include <cstdint>
#include <string>

#include "hw/driver_device.hpp"
#include "hw/wd_records.hpp"

namespace skyfon {

// One of the card's address spaces: BAR0..BAR5 (slots 0..5) and the expansion ROM (slot 6).
struct AddressSpaceSlot {
  std::uint32_t itemIndex;  // position of the placed item in the registration's item list
  std::uint32_t sizeMask;   // 2^n - 1 for the smallest n with 2^n >= size (n <= 31); 0 for 0 or 1
  bool isMemory;
  bool active;
};

inline constexpr std::uint32_t kAddressSpaceSlots = 7;
// Configuration-space offset of each slot's base register.
inline constexpr std::uint32_t kSlotConfigOffset[kAddressSpaceSlots] = {0x10, 0x14, 0x18, 0x1C,
                                                                        0x20, 0x24, 0x30};

// The state of one opened card. It is allocated below 4 GiB (hw/addr32.hpp) so that its own small
// buffers can be named in a record: nothing is allocated for a configuration read or a write.
struct CardHandle {
  wd::DeviceHandle hWD;
  wd::WD_PCI_SLOT pciSlot;
  AddressSpaceSlot addressSpaces[kAddressSpaceSlots];
  wd::WD_CARD_REGISTER registration;
  std::uint32_t configBuffer;  // target of ReadConfigDword
  std::uint8_t transferByte;   // source of WriteCardByte's port transfer
  std::uint8_t bounce[64];     // TransferBlock's copy of a caller buffer beyond 32-bit reach
};

// Module-level text of the last failure of CountCards / OpenCard (empty at start).
extern std::string CardLibError;

// Size mask of an item size: 256 -> 0xFF, 100 -> 0x7F, 2 -> 1, 1 -> 0, 0 -> 0.
std::uint32_t SizeMaskFor(std::uint32_t size);

// Number of cards with these ids; 0 with CardLibError set on any failure.
std::uint32_t CountCards(std::uint32_t vendorId, std::uint32_t deviceId);
// Opens, claims and maps the card at cardIndex in the driver's scan order. True with a new handle;
// false with handle null and CardLibError set, after giving back everything it took.
bool OpenCard(CardHandle*& handle, std::uint32_t vendorId, std::uint32_t deviceId,
              std::uint32_t cardIndex);
// Unregisters the card, closes its device handle and frees the handle. Null: nothing.
void CloseCard(CardHandle* handle);
// The 32-bit value at this offset of the card's PCI configuration space. A buffer the driver does
// not fill reads as 0xFFFFFFFF, as an absent register does (the driver's result is not examined).
std::uint32_t ReadConfigDword(CardHandle* handle, std::uint32_t offset);
// Places the registration's memory and I/O items in the slots whose base registers they match.
bool DetectAddressSpaces(CardHandle* handle);
bool IsAddressSpaceActive(const CardHandle* handle, std::uint32_t slot);
// Whether a card with these items at this PCI location has an address space that
// DetectAddressSpaces would place (what an open needs after its registration), asked through an
// open device handle without claiming anything.
bool CardHasAddressSpace(wd::DeviceHandle hWD, const wd::WD_PCI_SLOT& slot, const wd::WD_CARD& card);
// unit: 0 byte, 1 word, 2 dword. Nothing happens on an inactive slot.
void TransferBlock(CardHandle* handle, std::uint32_t slot, std::uint32_t offset, bool read,
                   void* buffer, std::uint32_t byteCount, std::uint32_t unit);
// One byte at an offset of a slot: a direct store on a memory slot, one port transfer otherwise.
void WriteCardByte(CardHandle* handle, std::uint32_t slot, std::uint32_t offset,
                   std::uint8_t value);

}  // namespace skyfon
