// The driver probe.
#include "hw/pci_diag_lib.hpp"

#include <cstring>
#include <stdexcept>

#include "hw/win_drvr.hpp"

namespace skyfon {

bool CheckDriver(wd::DeviceHandle& handle) {
  handle = wd::INVALID_HANDLE_VALUE;
  handle = wd::WD_Open();
  if (handle == wd::INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open WinDriver device");
  wd::WD_VERSION version;
  std::memset(&version, 0, sizeof version);
  wd::WD_Version(handle, &version);
  if (version.dwVer < BuildProfile.MinDriverVersion) {
    wd::WD_Close(handle);
    handle = wd::INVALID_HANDLE_VALUE;
    throw std::runtime_error("Error - incorrect WinDriver version");
  }
  return true;
}

}  // namespace skyfon
