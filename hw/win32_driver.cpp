// The Win32 backend of the driver boundary.
#include "hw/win32_driver.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace skyfon::wd {

namespace {

class Win32DriverDevice final : public DriverDevice {
 public:
  DeviceHandle Open(const char* path) override {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidDeviceHandle;
    return reinterpret_cast<DeviceHandle>(h);
  }

  void Close(DeviceHandle handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

  bool Control(DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size, void* out,
               std::uint32_t outSize) override {
    DWORD returned = 0;
    // No overlap record: the call completes before it returns and the record is read at once.
    return DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, record, size, out, outSize,
                           &returned, nullptr) != FALSE;
  }
};

}  // namespace

DriverDevice* Win32Driver() {
  static Win32DriverDevice device;
  return &device;
}

}  // namespace skyfon::wd
