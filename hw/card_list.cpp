// The card finder.
#include "hw/card_list.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "hw/tiger320_lib.hpp"
#include "hw/win_drvr.hpp"

namespace skyfon {

namespace {

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Detail() {
  wd::DriverDevice* driver = wd::ActiveDriver();
  return driver != nullptr ? driver->FailureDetail() : std::string();
}

void Items(std::ostream& out, const wd::WD_CARD& card) {
  const std::uint32_t items = card.dwItems < wd::WD_CARD_ITEMS ? card.dwItems : wd::WD_CARD_ITEMS;
  if (items == 0) out << "  no address spaces\n";
  for (std::uint32_t i = 0; i < items; ++i) {
    const wd::WD_ITEMS& item = card.Item[i];
    if (item.item == wd::ITEM_IO) {
      out << "  I/O " << Hex(item.I.IO.dwAddr, 4) << ", " << item.I.IO.dwBytes << " bytes\n";
    } else if (item.item == wd::ITEM_MEMORY) {
      out << "  memory " << Hex(item.I.Mem.dwPhysicalAddr, 8) << ", " << item.I.Mem.dwBytes
          << " bytes\n";
    } else if (item.item == wd::ITEM_INTERRUPT) {
      out << "  interrupt " << item.I.Int.dwInterrupt << "\n";
    }
  }
}

}  // namespace

int ListCards(std::ostream& out, std::uint32_t vendorId, std::uint32_t deviceId) {
  out << "Cards with vendor " << Hex(vendorId, 4) << " and device " << Hex(deviceId, 4) << " ("
      << BuildProfile.AppTitle << ")\n";
  const wd::DeviceHandle hWD = wd::WD_Open();
  if (hWD == wd::INVALID_HANDLE_VALUE) {
    const std::string detail = Detail();
    out << "The driver cannot be opened" << (detail.empty() ? "" : ": " + detail) << ".\n";
    return 1;
  }
  wd::WD_VERSION version;
  std::memset(&version, 0, sizeof version);
  wd::WD_Version(hWD, &version);
  version.cVer[sizeof version.cVer - 1] = '\0';
  out << "Driver: version " << version.dwVer;
  if (version.cVer[0] != '\0') out << " (" << version.cVer << ")";
  out << "\n";
  if (version.dwVer < BuildProfile.MinDriverVersion) {
    out << "This program needs version " << BuildProfile.MinDriverVersion << " or later.\n";
    wd::WD_Close(hWD);
    return 1;
  }

  // Large records: on the heap, not on the stack.
  auto scan = std::make_unique<wd::WD_PCI_SCAN_CARDS>();
  std::memset(scan.get(), 0, sizeof *scan);
  scan->searchId = {vendorId, deviceId};
  wd::WD_PciScanCards(hWD, scan.get());
  const std::uint32_t cards =
      scan->dwCards < wd::gen::WD_PCI_CARDS ? scan->dwCards : wd::gen::WD_PCI_CARDS;
  if (cards == 0) {
    const std::string detail = Detail();
    out << "No card found" << (detail.empty() ? "" : ": " + detail) << ".\n";
    wd::WD_Close(hWD);
    return 1;
  }

  int usable = 0;
  auto info = std::make_unique<wd::WD_PCI_CARD_INFO>();
  auto reg = std::make_unique<wd::WD_CARD_REGISTER>();
  for (std::uint32_t c = 0; c < cards; ++c) {
    const wd::WD_PCI_SLOT slot = scan->cardSlot[c];
    out << "Card " << c << (c == 0 ? " (the one this program opens)" : "") << ": bus "
        << slot.dwBus << ", slot " << slot.dwSlot << ", function " << slot.dwFunction << "\n";
    for (const std::string& note :
         wd::ActiveDriver()->CardNotes(slot.dwBus, slot.dwSlot, slot.dwFunction)) {
      out << "  " << note << "\n";
    }
    // What the driver says from here on is about this card.
    const std::string before = Detail();
    std::memset(info.get(), 0, sizeof *info);
    info->pciSlot = slot;
    wd::WD_PciGetCardInfo(hWD, info.get());
    Items(out, info->Card);

    // Ask the driver whether it would claim the card, without claiming it.
    std::memset(reg.get(), 0, sizeof *reg);
    reg->Card = info->Card;
    reg->Card.dwItems = reg->Card.dwItems < wd::WD_CARD_ITEMS ? reg->Card.dwItems : wd::WD_CARD_ITEMS;
    for (std::uint32_t i = 0; i < reg->Card.dwItems; ++i) {
      if (reg->Card.Item[i].item == wd::ITEM_INTERRUPT) reg->Card.Item[i].item = wd::ITEM_NONE;
    }
    reg->fCheckLockOnly = 1;
    wd::WD_CardRegister(hWD, reg.get());
    if (reg->hCard != 0) {
      // A driver that claimed the card all the same gives it back at once.
      wd::WD_CardUnregister(hWD, reg.get());
    }
    if (reg->hCard != 0 && !CardHasAddressSpace(hWD, slot, info->Card)) {
      // What the open finds next: no range that a base address register names.
      const std::string detail = Detail();
      out << "  may open: no, none of its address ranges matches a base address register"
             " (ranges beyond 32-bit addresses cannot be used)"
          << (detail != before && !detail.empty() ? "; " + detail : std::string()) << "\n";
    } else if (reg->hCard != 0) {
      out << "  may open: yes\n";
      ++usable;
    } else {
      const std::string detail = Detail();
      out << "  may open: no" << (detail.empty() ? " (the driver refused to claim it)" : ", " + detail)
          << "\n";
    }
  }
  wd::WD_Close(hWD);
  return usable > 0 ? 0 : 1;
}

}  // namespace skyfon
