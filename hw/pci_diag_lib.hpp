// The driver probe run before the card is opened: is the driver present and recent enough?
#pragma once

#include "hw/driver_device.hpp"

namespace skyfon {

// True with an open device handle, which the caller closes. Throws std::runtime_error with
// "Cannot open WinDriver device" or "Error - incorrect WinDriver version" and leaves the handle
// INVALID_HANDLE_VALUE.
bool CheckDriver(wd::DeviceHandle& handle);

}  // namespace skyfon
