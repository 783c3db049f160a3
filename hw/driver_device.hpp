// The driver-device boundary: the only way the kernel interface reaches a driver. A backend
// (the real kernel driver on Windows, the simulated driver anywhere) implements it; exactly one
// is active, chosen once at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skyfon::wd {

using DeviceHandle = std::uintptr_t;
// What CreateFile returns on failure: all bits set.
inline constexpr DeviceHandle kInvalidDeviceHandle = ~DeviceHandle{0};

class DriverDevice {
 public:
  virtual ~DriverDevice() = default;
  // Opens the driver's device; kInvalidDeviceHandle on failure.
  virtual DeviceHandle Open(const char* path) = 0;
  virtual void Close(DeviceHandle handle) = 0;
  // One control call: the record is the input buffer and the driver writes its results back into
  // it; out/outSize is the generation's status word (or null/0). The result is the call's own
  // success, which no caller judges by (records are judged by their fields).
  virtual bool Control(DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size,
                       void* out, std::uint32_t outSize) = 0;

  // Why the last open or call failed, in words that tell the user what to do (which file, which
  // rule, which command); empty when the backend has nothing to add to the card library's own
  // text. Opening the device starts afresh.
  virtual std::string FailureDetail() const { return {}; }
  // The first card write that did not reach the card since the device was opened, in words for
  // the user; empty while every write arrived (or when the backend cannot tell). Transfers give
  // their callers no result, so the card-open sequence asks here after its first writes.
  virtual std::string WriteFault() const { return {}; }
  // Facts about the card at this PCI location that the records do not carry (where the backend
  // finds it, what else claims it), one line each, for the card list.
  virtual std::vector<std::string> CardNotes(std::uint32_t bus, std::uint32_t slot,
                                             std::uint32_t function) {
    (void)bus;
    (void)slot;
    (void)function;
    return {};
  }
};

// `text` followed by the active backend's failure detail (": detail"), or `text` alone.
std::string WithFailureDetail(const std::string& text);

// The active backend, or nullptr when none is set (every open then fails).
DriverDevice* ActiveDriver();
// Makes a backend the active one; returns the previous. The program calls it once at start-up;
// tests install a fresh simulated driver for each case.
DriverDevice* SetActiveDriver(DriverDevice* driver);

// The text of a failed backend choice at start-up (for example an unknown SKYFON_DRIVER value),
// empty when the choice succeeded. The card-open sequence reports it before anything else, so it
// reaches the user as the card's failure to open.
const std::string& DriverSelectionError();
void SetDriverSelectionError(std::string text);

}  // namespace skyfon::wd
