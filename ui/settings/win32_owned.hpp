// Windows handles and system-allocated blocks that are released when they go out of scope: the
// registry keys of the settings store and of the installer's permission step, and what the
// security functions hand out with LocalAlloc. Windows only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace skyfon::settings {

// Owns a T that a system call fills in through out(); Release frees it unless it is null.
template <typename T, auto Release>
class Owned {
 public:
  Owned() = default;
  ~Owned() {
    if (value_ != nullptr) Release(value_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* out() { return &value_; }
  T get() const { return value_; }

 private:
  T value_ = nullptr;
};

// An open registry key.
using OwnedKey = Owned<HKEY, &RegCloseKey>;

// A block from LocalAlloc (security descriptors, access lists, SIDs, system texts).
template <typename T>
using OwnedLocal = Owned<T, &LocalFree>;

}  // namespace skyfon::settings
