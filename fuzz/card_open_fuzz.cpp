// The card-open sequence against a hostile driver: open the card port, write a few AUX register
// bytes, close it. Whatever the driver answers, the program keeps to its records and to the
// memory ranges it was granted, reports a failed open with one of its own texts, and holds
// nothing afterwards: no device handle, no registration, no block below 4 GiB.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "fuzz_input.hpp"
#include "hostile_driver.hpp"
#include "hw/addr32.hpp"
#include "hw/busy_wait.hpp"
#include "hw/tiger320_lib.hpp"
#include "hw/wd_records.hpp"
#include "transmitter/card_port.hpp"

namespace {

using skyfon::fuzz::Breach;

bool IsOpenFailureText(const std::string& text) {
  static const char* const kTexts[] = {
      "Cannot open WinDriver device",  "Error - incorrect WinDriver version",
      "Failed opening WinDriver device", "Incorrect WinDriver version",
      "no cards found",                "Could not find PCI card",
      "Card out of range of available cards", "Failed locking device",
      "Cannot allocate the card handle",
      "Card does not have all items expected for TIGER320"};
  for (const char* t : kTexts) {
    if (text == t) return true;
  }
  return false;
}

// One AUX register write on the open card, and what it must have done: one byte port transfer on
// an I/O space, a store into the granted range (and no driver call) on a memory space.
void CheckedWrite(skyfon::fuzz::HostileDriver& driver, skyfon::CardHandle* card,
                  std::uint32_t offset, std::uint8_t value) {
  namespace wd = skyfon::wd;
  const std::uint32_t slot = skyfon::I2C::CardPortSlot();
  const skyfon::AddressSpaceSlot& space = card->addressSpaces[slot];
  const std::uint64_t callsBefore = driver.Calls(), transfersBefore = driver.Transfers();
  skyfon::I2C::CardPortWrite(offset, value);
  if (space.itemIndex >= wd::WD_CARD_ITEMS) Breach("slot %u names item %u", slot, space.itemIndex);
  const wd::WD_ITEMS& item = card->registration.Card.Item[space.itemIndex];
  if (space.isMemory) {
    if (driver.Calls() != callsBefore) Breach("a write to a memory space called the driver");
    const std::uint32_t address = item.I.Mem.dwUserDirectAddr;
    const std::uint32_t granted = driver.GrantedBytes(address);
    if (offset < granted) {
      const auto* range = static_cast<const std::uint8_t*>(skyfon::addr32::FromWord(address));
      if (range[offset] != value) Breach("byte at offset %u of the memory space not stored", offset);
    }
    // Past the granted bytes the write must have been dropped: the canary and ASan see to that.
  } else {
    if (driver.Transfers() != transfersBefore + 1 || driver.Calls() != callsBefore + 1) {
      Breach("a write to an I/O space made %llu driver calls",
             static_cast<unsigned long long>(driver.Calls() - callsBefore));
    }
    const auto& t = driver.LastTransfer();
    if (t.cmd != wd::WP_SBYTE || t.bytes != 1 || t.autoinc != 1 || t.data[0] != value ||
        t.port != item.I.IO.dwAddr + offset) {
      Breach("port write: command %u, %u bytes, autoinc %u, port 0x%X, byte 0x%02X", t.cmd, t.bytes,
             t.autoinc, t.port, t.data[0]);
    }
  }
}

void RequireWriteDoesNothing(skyfon::fuzz::HostileDriver& driver, const char* when) {
  const std::uint64_t before = driver.Calls();
  skyfon::I2C::CardPortWrite(3, 0x2F);
  skyfon::I2C::CardPortWrite(2, 0x2E);
  if (driver.Calls() != before) Breach("a write %s reached the driver", when);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace I2C = skyfon::I2C;
  skyfon::fuzz::FuzzInput in(data, size);
  skyfon::busy::CountingObserver noSpinning;
  const std::size_t blocksBefore = skyfon::addr32::LiveBlocks();
  skyfon::fuzz::HostileDriver driver(in);
  skyfon::wd::DriverDevice* previous = skyfon::wd::SetActiveDriver(&driver);

  skyfon::CardHandle* card = nullptr;
  bool opened = false;
  try {
    opened = I2C::OpenCardPort(card);
  } catch (const std::runtime_error& e) {
    if (!IsOpenFailureText(e.what())) Breach("open failed with the text \"%s\"", e.what());
  } catch (const std::exception& e) {
    Breach("open failed with an unexpected exception: %s", e.what());
  }

  if (!opened) {
    if (card != nullptr || I2C::CardPortHandle() != nullptr) Breach("a failed open left a card");
    driver.RequireNothingHeld("after a failed open");
    if (skyfon::addr32::LiveBlocks() != blocksBefore) Breach("a failed open leaked a block");
    RequireWriteDoesNothing(driver, "after a failed open");
  } else {
    if (card == nullptr || I2C::CardPortHandle() != card) Breach("open succeeded without a card");
    const std::uint32_t slot = I2C::CardPortSlot();
    if (slot >= skyfon::kAddressSpaceSlots || !skyfon::IsAddressSpaceActive(card, slot)) {
      Breach("CardPort chose slot %u, which is not active", slot);
    }
    for (std::uint32_t s = 0; s < slot; ++s) {
      if (skyfon::IsAddressSpaceActive(card, s)) Breach("slot %u is active but %u was chosen", s, slot);
    }
    if (driver.OpenHandles() != 1 || driver.Registrations() != 1) {
      Breach("an open card holds %zu handles and %zu registrations", driver.OpenHandles(),
             driver.Registrations());
    }
    const std::uint32_t writes = in.Range(0, 7);
    for (std::uint32_t i = 0; i < writes; ++i) {
      const std::uint32_t offset = 2 + in.Range(0, 1);
      CheckedWrite(driver, card, offset, in.U8());
    }
    I2C::CloseCardPort(card);
    if (I2C::CardPortHandle() != nullptr) Breach("CardPort kept its card after the close");
    driver.RequireNothingHeld("after the close");
    if (skyfon::addr32::LiveBlocks() != blocksBefore) Breach("the close leaked a block");
    RequireWriteDoesNothing(driver, "after the close");
  }
  skyfon::wd::SetActiveDriver(previous);
  return 0;
}
