// The TIGER320 card library.
#include "hw/tiger320_lib.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "hw/addr32.hpp"
#include "hw/win_drvr.hpp"

namespace skyfon {

// Finds a card through the driver, claims it and moves bytes through those address spaces whose
// PCI base registers match one of its resource items. OpenCard fixes the order: open the device,
// check the version, scan, fetch the item list, register, then let DetectAddressSpaces fill the
// slot table that TransferBlock and WriteCardByte consult. The CardHandle carries this state
// between calls and comes from NewHandle, because driver records hold 32-bit addresses of its
// buffers. The driver wrappers return no result, so success is judged from record fields that were
// given a known value before the call.
std::string CardLibError;

namespace {

// The driver may report more cards or items than its record has room for; never read past it.
std::uint32_t CardsIn(const wd::WD_PCI_SCAN_CARDS& scan) {
  // With room for 30 cards, a reported 31 counts as 30, so an index below this count stays inside
  // cardSlot.
  return std::min(scan.dwCards, wd::gen::WD_PCI_CARDS);
}
// OpenCard stores this bounded count back into the card after each driver call that writes it, and
// DetectAddressSpaces applies it again for cards that come from elsewhere.
std::uint32_t ItemsIn(const wd::WD_CARD& card) { return std::min(card.dwItems, wd::WD_CARD_ITEMS); }

// The empty initializer leaves hCard at 0 and every slot inactive. Together with the invalid hWD,
// this lets FailOpen tell which resources have been taken so far.
CardHandle* NewHandle() {
  void* block = addr32::Allocate(sizeof(CardHandle));
  if (block == nullptr) return nullptr;
  auto* handle = new (block) CardHandle{};
  handle->hWD = wd::INVALID_HANDLE_VALUE;
  return handle;
}

// The block came from addr32::Allocate with placement new, so the destructor is called by hand and
// the block goes back to addr32. The device and the registration are not touched: callers release
// them first, or keep them as CardHasAddressSpace does.
void DeleteHandle(CardHandle* handle) {
  handle->~CardHandle();
  addr32::Free(handle);
}

// Reads the driver version into a zeroed record; true if it is recent enough for this build.
bool VersionAccepted(wd::DeviceHandle hWD) {
  wd::WD_VERSION version;
  std::memset(&version, 0, sizeof version);
  wd::WD_Version(hWD, &version);
  // If the driver leaves the record alone, dwVer is still 0 and is compared as version 0.
  return version.dwVer >= BuildProfile.MinDriverVersion;
}

void Scan(wd::DeviceHandle hWD, std::uint32_t vendorId, std::uint32_t deviceId,
          wd::WD_PCI_SCAN_CARDS& scan) {
  // Zeroing first makes a scan that the driver does not answer count as no cards.
  std::memset(&scan, 0, sizeof scan);
  scan.searchId.dwVendorId = vendorId;
  scan.searchId.dwDeviceId = deviceId;
  wd::WD_PciScanCards(hWD, &scan);
}

// Gives back everything a half-done OpenCard took, records the text and frees the handle.
bool FailOpen(CardHandle*& out, CardHandle* handle, const char* text) {
  CardLibError = text;
  if (handle != nullptr) {
    // Unregistering needs the device still open and the record still allocated, so the order is
    // unregister, close, free.
    if (handle->registration.hCard != 0) wd::WD_CardUnregister(handle->hWD, &handle->registration);
    if (handle->hWD != wd::INVALID_HANDLE_VALUE) wd::WD_Close(handle->hWD);
    DeleteHandle(handle);
  }
  out = nullptr;
  return false;
}

std::uint32_t TransferCommand(bool read, std::uint32_t unit, bool isMemory) {
  if (unit > 2) return 0;
  // The commands of each group are consecutive, so the unit is simply added: a memory read of
  // dwords is 40 + 2 = 42, RM_SDWORD. A unit above 2 has no command and gives 0.
  if (isMemory) return (read ? wd::RM_SBYTE : wd::WM_SBYTE) + unit;
  return (read ? wd::RP_SBYTE : wd::WP_SBYTE) + unit;
}

}  // namespace

std::uint32_t SizeMaskFor(std::uint32_t size) {
  std::uint32_t mask = 0;
  // One bit is added for each power of two below the size: 100 passes 1 to 64, seven rounds,
  // giving 0x7F. The second bound ends the loop before the shift could wrap power to 0 and run
  // forever, so the largest mask is 0x7FFFFFFF.
  for (std::uint32_t power = 1; power < size && power < (std::uint32_t{1} << 31); power <<= 1) {
    mask = (mask << 1) | 1u;
  }
  return mask;
}

std::uint32_t CountCards(std::uint32_t vendorId, std::uint32_t deviceId) {
  CardLibError.clear();
  const wd::DeviceHandle hWD = wd::WD_Open();
  if (hWD == wd::INVALID_HANDLE_VALUE) {
    CardLibError = "Failed opening WinDriver device";
    return 0;
  }
  if (!VersionAccepted(hWD)) {
    CardLibError = "Incorrect WinDriver version";
    wd::WD_Close(hWD);
    return 0;
  }
  wd::WD_PCI_SCAN_CARDS scan;
  Scan(hWD, vendorId, deviceId, scan);
  // The result is already in the local record and nothing was registered, so the device can be
  // closed before counting.
  wd::WD_Close(hWD);
  const std::uint32_t cards = CardsIn(scan);
  if (cards == 0) CardLibError = "no cards found";
  return cards;
}

bool OpenCard(CardHandle*& out, std::uint32_t vendorId, std::uint32_t deviceId,
              std::uint32_t cardIndex) {
  CardHandle* handle = NewHandle();
  out = nullptr;
  CardLibError.clear();
  if (handle == nullptr) return FailOpen(out, nullptr, "Cannot allocate the card handle");

  handle->hWD = wd::WD_Open();
  if (handle->hWD == wd::INVALID_HANDLE_VALUE) {
    return FailOpen(out, handle, "Failed opening WinDriver device");
  }
  if (!VersionAccepted(handle->hWD)) return FailOpen(out, handle, "Incorrect WinDriver version");

  wd::WD_PCI_SCAN_CARDS scan;
  Scan(handle->hWD, vendorId, deviceId, scan);
  const std::uint32_t cards = CardsIn(scan);
  if (cards == 0) return FailOpen(out, handle, "Could not find PCI card");
  // Indexes start at 0: with two cards, 0 and 1 pass and 2 is refused. This check keeps the
  // cardSlot access below in range.
  if (cardIndex >= cards) return FailOpen(out, handle, "Card out of range of available cards");

  wd::WD_PCI_CARD_INFO info;
  std::memset(&info, 0, sizeof info);
  info.pciSlot = scan.cardSlot[cardIndex];
  wd::WD_PciGetCardInfo(handle->hWD, &info);
  // ReadConfigDword addresses the card by this location, so it must be set before
  // DetectAddressSpaces runs.
  handle->pciSlot = info.pciSlot;
  handle->registration.Card = info.Card;
  wd::WD_CARD& card = handle->registration.Card;
  card.dwItems = ItemsIn(card);
  // The interrupt line is neither claimed nor handled.
  for (std::uint32_t i = 0; i < card.dwItems; ++i) {
    // The entry is blanked, not removed, so the other items keep their positions in the list.
    if (card.Item[i].item == wd::ITEM_INTERRUPT) card.Item[i].item = wd::ITEM_NONE;
  }

  handle->registration.fCheckLockOnly = 0;
  wd::WD_CardRegister(handle->hWD, &handle->registration);
  // hCard was 0 from NewHandle, so a nonzero value here is the sign that the driver granted the
  // claim.
  if (handle->registration.hCard == 0) return FailOpen(out, handle, "Failed locking device");
  card.dwItems = ItemsIn(card);  // the driver wrote the record again

  // One matched slot is enough to go on. On failure the card is already registered, and FailOpen
  // gives that back too.
  if (!DetectAddressSpaces(handle)) {
    return FailOpen(out, handle, "Card does not have all items expected for TIGER320");
  }
  out = handle;
  return true;
}

void CloseCard(CardHandle* handle) {
  if (handle == nullptr) return;
  if (handle->registration.hCard != 0) wd::WD_CardUnregister(handle->hWD, &handle->registration);
  wd::WD_Close(handle->hWD);
  DeleteHandle(handle);
}

std::uint32_t ReadConfigDword(CardHandle* handle, std::uint32_t offset) {
  if (handle == nullptr) return 0xFFFFFFFFu;
  wd::WD_PCI_CONFIG_DUMP dump;
  std::memset(&dump, 0, sizeof dump);
  // A buffer the driver leaves alone reads as all ones, as an absent PCI register does: that
  // value matches no item.
  handle->configBuffer = 0xFFFFFFFFu;
  dump.pciSlot = handle->pciSlot;
  dump.pBuffer = addr32::ToWord(&handle->configBuffer);
  dump.dwOffset = offset;
  dump.dwBytes = 4;
  dump.fIsRead = 1;
  wd::WD_PciConfigDump(handle->hWD, &dump);
  return handle->configBuffer;
}

bool DetectAddressSpaces(CardHandle* handle) {
  if (handle == nullptr) return false;
  // Starting from empty slots lets the detection be repeated without keeping old matches.
  for (AddressSpaceSlot& slot : handle->addressSpaces) slot = AddressSpaceSlot{};
  const wd::WD_CARD& card = handle->registration.Card;
  const std::uint32_t items = ItemsIn(card);
  for (std::uint32_t i = 0; i < items; ++i) {
    const wd::WD_ITEMS& item = card.Item[i];
    const bool isMemory = item.item == wd::ITEM_MEMORY;
    if (!isMemory && item.item != wd::ITEM_IO) continue;
    const std::uint32_t base = isMemory ? item.I.Mem.dwPhysicalAddr : (item.I.IO.dwAddr & 0xFFFFu);
    const std::uint32_t size = isMemory ? item.I.Mem.dwBytes : item.I.IO.dwBytes;
    for (std::uint32_t s = 0; s < kAddressSpaceSlots; ++s) {
      AddressSpaceSlot& slot = handle->addressSpaces[s];
      // A taken slot is skipped, so two items with the same base cannot share one slot.
      if (slot.active) continue;
      const std::uint32_t v = ReadConfigDword(handle, kSlotConfigOffset[s]);
      const bool registerIsIo = (v & 1u) != 0;
      // Bit 0 of the value selects the I/O comparison, and the low flag bits are masked off before
      // comparing: 0xE001 matches an I/O item at 0xE000, and 0xFEB00008 matches a memory item at
      // 0xFEB00000.
      const bool matches = registerIsIo ? (!isMemory && (v & ~0x3u) == base)
                                        : (isMemory && (v & ~0xFu) == base);
      if (!matches) continue;
      slot.active = true;
      slot.itemIndex = i;
      slot.isMemory = isMemory;
      slot.sizeMask = SizeMaskFor(size);
      // An item fills at most one slot, the first free one that matches.
      break;
    }
  }
  return std::any_of(std::begin(handle->addressSpaces), std::end(handle->addressSpaces),
                     [](const AddressSpaceSlot& slot) { return slot.active; });
}

bool CardHasAddressSpace(wd::DeviceHandle hWD, const wd::WD_PCI_SLOT& slot, const wd::WD_CARD& card) {
  CardHandle* handle = NewHandle();
  if (handle == nullptr) return false;
  // The device handle is borrowed, so the end of this function uses DeleteHandle; CloseCard would
  // close the caller's device.
  handle->hWD = hWD;
  handle->pciSlot = slot;
  handle->registration.Card = card;
  const bool found = DetectAddressSpaces(handle);
  DeleteHandle(handle);
  return found;
}

bool IsAddressSpaceActive(const CardHandle* handle, std::uint32_t slot) {
  return handle != nullptr && slot < kAddressSpaceSlots && handle->addressSpaces[slot].active;
}

void TransferBlock(CardHandle* handle, std::uint32_t slot, std::uint32_t offset, bool read,
                   void* buffer, std::uint32_t byteCount, std::uint32_t unit) {
  if (!IsAddressSpaceActive(handle, slot)) return;
  const AddressSpaceSlot& space = handle->addressSpaces[slot];
  const wd::WD_ITEMS& item = handle->registration.Card.Item[space.itemIndex];

  wd::WD_TRANSFER transfer;
  std::memset(&transfer, 0, sizeof transfer);
  transfer.cmdTrans = TransferCommand(read, unit, space.isMemory);
  transfer.dwPort = (space.isMemory ? item.I.Mem.dwTransAddr : item.I.IO.dwAddr) + offset;
  transfer.dwBytes = byteCount;
  transfer.fAutoinc = 1;
  transfer.dwOptions = 0;

  // The record names only low blocks (hw/addr32.hpp): a caller buffer other than the handle's own
  // travels through the handle's bounce buffer, or a temporary low block when it is larger. (In a
  // 32-bit process every address is reachable, but only those blocks are known to the driver.)
  void* low = buffer;
  void* temporary = nullptr;
  const auto* first = reinterpret_cast<const std::uint8_t*>(handle);
  const auto* at = static_cast<const std::uint8_t*>(buffer);
  // The whole range must lie inside the handle, not just its start. The upper bound is tested
  // before the subtraction, so the remaining room cannot be negative when it is converted to
  // std::size_t.
  const bool insideHandle = at >= first && at < first + sizeof *handle &&
                            byteCount <= static_cast<std::size_t>(first + sizeof *handle - at);
  if (buffer != nullptr && !insideHandle) {
    // Up to 64 bytes use the bounce buffer; 65 or more need a temporary block. If that cannot be
    // allocated, no transfer takes place and the caller's buffer stays as it was.
    if (byteCount <= sizeof handle->bounce) {
      low = handle->bounce;
    } else {
      temporary = addr32::Allocate(byteCount);
      if (temporary == nullptr) return;
      low = temporary;
    }
    if (!read) std::memcpy(low, buffer, byteCount);
  }
  transfer.Data.pBuffer = buffer == nullptr ? 0 : addr32::ToWord(low);
  wd::WD_Transfer(handle->hWD, &transfer);
  // Reads are copied back only after the driver call. For a null buffer or one inside the handle,
  // low equals buffer and there is nothing to copy.
  if (read && low != buffer) std::memcpy(buffer, low, byteCount);
  addr32::Free(temporary);
}

void WriteCardByte(CardHandle* handle, std::uint32_t slot, std::uint32_t offset,
                   std::uint8_t value) {
  if (!IsAddressSpaceActive(handle, slot)) return;
  const AddressSpaceSlot& space = handle->addressSpaces[slot];
  if (space.isMemory) {
    const wd::WD_ITEMS& item = handle->registration.Card.Item[space.itemIndex];
    // Only inside the range the registration mapped: never past its size, never through 0.
    if (item.I.Mem.dwUserDirectAddr == 0 || offset >= item.I.Mem.dwBytes) return;
    auto* base = static_cast<volatile std::uint8_t*>(addr32::FromWord(item.I.Mem.dwUserDirectAddr));
    // The volatile access keeps the compiler from dropping or merging stores that the program
    // never reads back.
    base[offset] = value;
    return;
  }
  // The byte is placed in the handle itself, so TransferBlock passes its address directly and
  // needs no bounce copy.
  handle->transferByte = value;
  TransferBlock(handle, slot, offset, false, &handle->transferByte, 1, 0);
}

}  // namespace skyfon
