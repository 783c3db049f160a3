// A kernel driver that answers every call from the fuzzer's bytes: its version, the cards it
// finds, their slots, items, addresses and sizes, the base registers it reads, whether it grants
// the registration. It is hostile but honest about memory: each memory range it grants is a real
// mapping of its own below 4 GiB, exactly as large as it says (bytes past the range are poisoned
// for AddressSanitizer). It also checks the program's side of every call and aborts with a
// message on the first breach: an unknown call, a record of the wrong size, a buffer outside the
// program's 32-bit reachable blocks, a handle that is not open, a registration given back twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "fuzz_input.hpp"
#include "hw/driver_device.hpp"

namespace skyfon::fuzz {

[[noreturn]] void Breach(const char* format, ...) __attribute__((format(printf, 1, 2)));

class HostileDriver final : public wd::DriverDevice {
 public:
  explicit HostileDriver(FuzzInput& input);
  ~HostileDriver() override;
  HostileDriver(const HostileDriver&) = delete;
  HostileDriver& operator=(const HostileDriver&) = delete;

  wd::DeviceHandle Open(const char* path) override;
  void Close(wd::DeviceHandle handle) override;
  bool Control(wd::DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size,
               void* out, std::uint32_t outSize) override;

  struct Transfer {
    std::uint32_t cmd, port, bytes, autoinc, options;
    std::uint8_t data[8];
  };

  std::size_t OpenHandles() const { return open_.size(); }
  std::size_t Registrations() const { return registrations_.size(); }
  std::uint64_t Calls() const { return calls_; }
  std::uint64_t Transfers() const { return transfers_; }
  const Transfer& LastTransfer() const { return last_; }
  // Bytes granted at this address by a live registration (0: none).
  std::uint32_t GrantedBytes(std::uint32_t address) const;
  // Aborts unless no device handle is open and nothing is registered.
  void RequireNothingHeld(const char* when) const;

 private:
  struct Item {
    std::uint32_t kind, base, bytes;
  };
  struct Grant {
    std::size_t region;
    std::uint32_t bytes;
  };

  void Version(std::uint8_t* r, std::uint32_t size);
  void Scan(std::uint8_t* r, std::uint32_t size);
  void CardInfo(std::uint8_t* r, std::uint32_t size);
  void Register(std::uint8_t* r, std::uint32_t size);
  void Unregister(std::uint8_t* r);
  void ConfigDump(std::uint8_t* r);
  void DoTransfer(std::uint8_t* r);
  std::uint32_t BaseRegisterValue();
  void Scribble(std::uint8_t* r, std::uint32_t size);

  FuzzInput& in_;
  bool scribble_;  // also fill what the program should ignore with the fuzzer's bytes
  std::set<wd::DeviceHandle> open_;
  wd::DeviceHandle nextHandle_ = 0x40;
  std::map<std::uint32_t, std::vector<Grant>> registrations_;  // hCard -> granted ranges
  std::uint32_t nextRegistration_ = 1;
  std::vector<Item> cardItems_;  // items of the last card info, for the base register answers
  std::uint64_t calls_ = 0;
  std::uint64_t transfers_ = 0;
  Transfer last_{};
};

}  // namespace skyfon::fuzz
