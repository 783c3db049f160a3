// The kernel interface: each WinDriver operation is one control call on the driver's device with
// one record of this build's driver generation. Every call is judged by the fields of its record.
#pragma once

#include <cstdint>

#include "hw/driver_device.hpp"
#include "hw/wd_records.hpp"

namespace skyfon::wd {

inline constexpr DeviceHandle INVALID_HANDLE_VALUE = kInvalidDeviceHandle;

// Opens the build's device ("\\.\WINDRVR" or "\\.\WINDRVR6") through the active backend;
// INVALID_HANDLE_VALUE when there is no backend or the device cannot be opened.
DeviceHandle WD_Open();
void WD_Close(DeviceHandle handle);

void WD_Version(DeviceHandle handle, WD_VERSION* version);
void WD_PciScanCards(DeviceHandle handle, WD_PCI_SCAN_CARDS* scan);
void WD_PciGetCardInfo(DeviceHandle handle, WD_PCI_CARD_INFO* info);
void WD_CardRegister(DeviceHandle handle, WD_CARD_REGISTER* registration);
void WD_CardUnregister(DeviceHandle handle, WD_CARD_REGISTER* registration);
void WD_PciConfigDump(DeviceHandle handle, WD_PCI_CONFIG_DUMP* dump);
void WD_Transfer(DeviceHandle handle, WD_TRANSFER* transfer);

}  // namespace skyfon::wd
