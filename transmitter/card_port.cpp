// The card-open sequence and CardPort.
#include "transmitter/card_port.hpp"

#include <stdexcept>

#include "hw/pci_diag_lib.hpp"
#include "hw/tiger320_lib.hpp"
#include "hw/win_drvr.hpp"

namespace skyfon::I2C {

namespace {
// CardPort: refers to the open card (never owns it) and the chosen address space.
struct {
  CardHandle* handle = nullptr;
  std::uint32_t slot = 0;
} gCardPort;
}  // namespace

CardHandle* OpenFirstCard(std::uint32_t vendorId, std::uint32_t deviceId) {
  gCardPort.handle = nullptr;
  // The backend may know more than the library's text (which file, what to do): it follows it.
  if (CountCards(vendorId, deviceId) == 0) {
    throw std::runtime_error(wd::WithFailureDetail(CardLibError));
  }
  CardHandle* handle = nullptr;
  if (!OpenCard(handle, vendorId, deviceId, 0)) {
    throw std::runtime_error(wd::WithFailureDetail(CardLibError));
  }
  gCardPort.handle = handle;
  return handle;
}

bool OpenCardPort(CardHandle*& handle) {
  handle = nullptr;
  gCardPort.handle = nullptr;
  gCardPort.slot = 0;
  if (!wd::DriverSelectionError().empty()) throw std::runtime_error(wd::DriverSelectionError());

  wd::DeviceHandle probe = wd::INVALID_HANDLE_VALUE;
  try {
    CheckDriver(probe);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(wd::WithFailureDetail(e.what()));
  }
  wd::WD_Close(probe);

  CardHandle* card = OpenFirstCard(kTigerVendorId, kTigerDeviceId);
  handle = card;
  for (std::uint32_t slot = 0; slot < kAddressSpaceSlots; ++slot) {
    if (IsAddressSpaceActive(card, slot)) {
      gCardPort.slot = slot;
      break;
    }
  }
  return true;
}

void CardPortWrite(std::uint32_t offset, std::uint8_t value) {
  if (gCardPort.handle != nullptr) WriteCardByte(gCardPort.handle, gCardPort.slot, offset, value);
}

void CloseCardPort(CardHandle* handle) {
  gCardPort.handle = nullptr;
  gCardPort.slot = 0;
  CloseCard(handle);
}

CardHandle* CardPortHandle() { return gCardPort.handle; }

std::uint32_t CardPortSlot() { return gCardPort.slot; }

}  // namespace skyfon::I2C
