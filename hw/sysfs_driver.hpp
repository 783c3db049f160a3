// The sysfs backend of the driver boundary: the real card on Linux, without the hardware kit. It
// answers the kernel interface's operations from the kernel's PCI files under
// <root>/bus/pci/devices/<domain:bus:slot.fn>/ (root /sys, or SKYFON_SYSFS_ROOT):
//
//   version     a fixed interface level, kInterfaceLevel, that both builds' driver check accepts
//   scan        every function whose vendor/device match, in bus order (domain, bus, slot, fn)
//   card info   one item per present base address register 0..5 from `resource` (I/O or memory,
//               base and size; ranges beyond 32 bits are left out), and the interrupt from `irq`
//   register    refused while a kernel driver is bound or another program holds the card (an
//               exclusive lock on its first resourceN file); enables the function, opens its
//               resourceN files and maps each memory range below 4 GiB (hw/addr32.hpp), reported
//               in dwUserDirectAddr. With fCheckLockOnly set it checks all of that and keeps
//               nothing.
//   config      reads of `config`
//   transfer    port transfers as pread/pwrite of 1, 2 or 4 bytes at the register's offset of the
//               I/O range's resourceN; memory transfers through the mapping
//   unregister, close: every descriptor, lock and mapping given back (the function stays
//               enabled, so a running transmitter keeps running)
//
// A slot's dwBus carries the PCI domain above the bus number: (domain << 8) | bus.
// Every refusal leaves a text for the user in FailureDetail(). Linux only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hw/driver_device.hpp"
#include "hw/sysfs_files.hpp"

namespace skyfon::sysfs {

// The version this backend reports: the level of the version-6 interface, which the driver check
// of both builds accepts (504 and 800 are their minimums).
inline constexpr std::uint32_t kInterfaceLevel = 800;
// The first kernel release that reads and writes I/O ranges through resourceN files.
inline constexpr int kIoFilesMajor = 3;
inline constexpr int kIoFilesMinor = 12;
// Where the udev rule lives in the source tree (named in permission texts).
inline constexpr const char* kUdevRuleName = "60-skyfon-pci.rules";

// One function's folder name: "0000:03:00.0".
struct FunctionAddress {
  std::uint32_t domain = 0, bus = 0, slot = 0, function = 0;
  std::string Name() const;
  // The slot word the records carry: (domain << 8) | bus.
  std::uint32_t BusWord() const { return (domain << 8) | bus; }
  friend bool operator<(const FunctionAddress& a, const FunctionAddress& b);
};
// Parses "dddd:bb:ss.f" (hex); false for anything else.
bool ParseFunctionName(const std::string& name, FunctionAddress& out);

// One line of a function's `resource` file.
struct ResourceLine {
  std::uint64_t start = 0, end = 0, flags = 0;
  bool IsIo() const { return (flags & 0x100) != 0; }
  bool IsMemory() const { return (flags & 0x200) != 0; }
  bool Present() const { return (IsIo() || IsMemory()) && end >= start && end != 0; }
  std::uint64_t Size() const { return end - start + 1; }
};
// The lines of a `resource` text (an odd line reads as an absent range).
std::vector<ResourceLine> ParseResources(const std::string& text);

class SysfsDriver final : public wd::DriverDevice {
 public:
  explicit SysfsDriver(std::string root, Files& files = Files::System());
  ~SysfsDriver() override;
  SysfsDriver(const SysfsDriver&) = delete;
  SysfsDriver& operator=(const SysfsDriver&) = delete;

  wd::DeviceHandle Open(const char* path) override;
  void Close(wd::DeviceHandle handle) override;
  bool Control(wd::DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size,
               void* out, std::uint32_t outSize) override;
  std::string FailureDetail() const override { return detail_; }
  std::vector<std::string> CardNotes(std::uint32_t bus, std::uint32_t slot,
                                     std::uint32_t function) override;

  const std::string& Root() const { return root_; }
  std::string DevicesFolder() const { return root_ + "/bus/pci/devices"; }
  // What is held right now: open device handles, registrations, descriptors, mappings.
  std::size_t OpenHandles() const { return handles_.size(); }
  std::size_t LiveRegistrations() const { return claims_.size(); }

 private:
  struct Range {
    std::uint32_t bar;
    bool memory;
    std::uint64_t start, bytes;
    int fd = -1;
    void* block = nullptr;        // the low block the memory range is mapped into
    std::uint8_t* base = nullptr; // the range's first byte inside it
  };
  struct Claim {
    wd::DeviceHandle owner;
    std::string folder;
    std::vector<Range> ranges;
  };

  std::string Folder(const FunctionAddress& at) const;
  std::vector<FunctionAddress> Functions();
  bool FindFunction(std::uint32_t busWord, std::uint32_t slot, std::uint32_t function,
                    FunctionAddress& out);
  void DoVersion(void* record);
  void DoScan(void* record);
  void DoCardInfo(void* record);
  void DoRegister(void* record);
  void DoUnregister(void* record);
  void DoConfigDump(void* record);
  void DoTransfer(void* record);
  bool Register(wd::DeviceHandle owner, void* record, bool checkOnly);
  void Release(Claim& claim);
  Range* FindRange(bool memory, std::uint64_t address, Claim*& claim);
  void Fail(std::string text) { detail_ = std::move(text); }
  std::string NoPermission(const std::string& path, const char* what) const;

  std::string root_;
  Files& files_;
  std::string detail_;
  std::vector<wd::DeviceHandle> handles_;
  wd::DeviceHandle nextHandle_ = 0x200;
  std::map<std::uint32_t, Claim> claims_;  // by hCard
  std::uint32_t nextCard_ = 0x5F00;
  wd::DeviceHandle current_ = 0;  // the handle of the call in progress
};

}  // namespace skyfon::sysfs
