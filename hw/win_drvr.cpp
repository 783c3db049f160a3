// The kernel interface over the active driver backend.
#include "hw/win_drvr.hpp"

namespace skyfon::wd {

namespace {

// One control call; in the version-6 generation the driver also returns a status word, which
// nobody reads (results are in the record).
void Call(DeviceHandle handle, std::uint32_t function, void* record, std::uint32_t size) {
  DriverDevice* driver = ActiveDriver();
  // Without a backend the record stays as the caller prepared it, which is why callers preset the
  // fields they read afterwards.
  if (driver == nullptr) return;
  std::uint32_t status = 0;
  // Decided at compile time from the chosen generation.
  if constexpr (gen::STATUS_BYTES != 0) {
    driver->Control(handle, ControlCode(function), record, size, &status, sizeof status);
  } else {
    driver->Control(handle, ControlCode(function), record, size, nullptr, 0);
  }
}

}  // namespace

DeviceHandle WD_Open() {
  DriverDevice* driver = ActiveDriver();
  if (driver == nullptr) return INVALID_HANDLE_VALUE;
  // The path comes from the build profile, as each generation has its own device name.
  return driver->Open(BuildProfile.DriverDevicePath);
}

void WD_Close(DeviceHandle handle) {
  DriverDevice* driver = ActiveDriver();
  // An invalid handle is ignored, so closing after a failed open does nothing.
  if (driver != nullptr && handle != INVALID_HANDLE_VALUE) driver->Close(handle);
}

void WD_Version(DeviceHandle handle, WD_VERSION* version) {
  // The size follows the chosen generation: 104 bytes in the older one, 132 in version 6.
  Call(handle, FN_VERSION, version, sizeof *version);
}

void WD_PciScanCards(DeviceHandle handle, WD_PCI_SCAN_CARDS* scan) {
  Call(handle, gen::SCAN_FUNCTION, scan, sizeof *scan);
}

void WD_PciGetCardInfo(DeviceHandle handle, WD_PCI_CARD_INFO* info) {
  Call(handle, FN_PCI_GET_CARD_INFO, info, sizeof *info);
}

void WD_CardRegister(DeviceHandle handle, WD_CARD_REGISTER* registration) {
  Call(handle, gen::REGISTER_FUNCTION, registration, sizeof *registration);
}

void WD_CardUnregister(DeviceHandle handle, WD_CARD_REGISTER* registration) {
  // Takes the record that WD_CardRegister filled, since its hCard identifies the claim.
  Call(handle, FN_CARD_UNREGISTER, registration, sizeof *registration);
}

void WD_PciConfigDump(DeviceHandle handle, WD_PCI_CONFIG_DUMP* dump) {
  Call(handle, FN_PCI_CONFIG_DUMP, dump, sizeof *dump);
}

void WD_Transfer(DeviceHandle handle, WD_TRANSFER* transfer) {
  // The buffer named in the record must stay allocated until this returns.
  Call(handle, FN_TRANSFER, transfer, sizeof *transfer);
}

}  // namespace skyfon::wd
