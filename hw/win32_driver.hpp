// The real kernel driver on Windows, reached with CreateFile / DeviceIoControl / CloseHandle.
// Only Windows builds have it; no Windows header leaves win32_driver.cpp.
#pragma once

#include "hw/driver_device.hpp"

namespace skyfon::wd {

#if defined(_WIN32)
// The process-wide Win32 backend (never null on Windows).
DriverDevice* Win32Driver();
#endif

}  // namespace skyfon::wd
