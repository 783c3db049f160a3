// The active driver backend and the outcome of choosing it.
#include "hw/driver_device.hpp"

#include <utility>

namespace skyfon::wd {

namespace {
DriverDevice* gActive = nullptr;
std::string& SelectionError() {
  static std::string text;
  return text;
}
}  // namespace

DriverDevice* ActiveDriver() { return gActive; }

DriverDevice* SetActiveDriver(DriverDevice* driver) {
  DriverDevice* previous = gActive;
  gActive = driver;
  return previous;
}

const std::string& DriverSelectionError() { return SelectionError(); }

void SetDriverSelectionError(std::string text) { SelectionError() = std::move(text); }

std::string WithFailureDetail(const std::string& text) {
  const std::string detail = gActive != nullptr ? gActive->FailureDetail() : std::string();
  return detail.empty() ? text : text + ": " + detail;
}

}  // namespace skyfon::wd
