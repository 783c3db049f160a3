// The sysfs backend of the driver boundary: the real card on Linux, without the hardware kit. It
// answers the kernel interface's operations from the kernel's PCI files under
// <root>/bus/pci/devices/<domain:bus:slot.fn>/ (root /sys, or SKYFON_SYSFS_ROOT):
//
//   version     a fixed interface level, kInterfaceLevel, that both builds' driver check accepts
//   scan        every function whose vendor/device match, in bus order (domain, bus, slot, fn)
//   card info   one item per present base address register 0..5 from `resource` (I/O or memory,
//               base and size; ranges beyond 32 bits are left out), and the interrupt from `irq`
//   register    claims the function that the device handle's last card-info call named (else
//               the first in bus order that owns every named range). Refused while a kernel
//               driver is bound, while the kernel is locked down (<root>/kernel/security/lockdown
//               names a mode other than none: Secure Boot), or while another program holds the
//               card (an exclusive lock on its first resourceN file). Opens its resourceN files,
//               enables the function when it neither reads as enabled nor decodes its ranges
//               (writing `enable` takes CAP_SYS_ADMIN: the udev rule does it as root), and maps
//               each memory range below 4 GiB (hw/addr32.hpp), reported in dwUserDirectAddr.
//               With fCheckLockOnly set it runs every one of these checks and keeps nothing, so
//               the card list's verdict is the open's.
//   config      reads of `config`
//   transfer    port transfers as pread/pwrite of 1, 2 or 4 bytes at the register's offset of the
//               I/O range's resourceN; memory transfers through the mapping. The first write the
//               kernel refuses is kept (WriteFault) and said once on standard error.
//   unregister, close: every descriptor, lock and mapping given back (the function stays
//               enabled, so a running transmitter keeps running)
//
// Every attribute is opened without waiting and must be a plain file, so a FIFO or a device in
// the tree never holds the program up. A slot's dwBus carries the PCI domain above the bus
// number: (domain << 8) | bus. Every refusal leaves a text for the user in FailureDetail(). Linux
// only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hw/driver_device.hpp"
#include "hw/sysfs_files.hpp"
#include "hw/wd_records.hpp"

namespace skyfon::sysfs {

// The version this backend reports: the level of the version-6 interface, which the driver check
// of both builds accepts (504 and 800 are their minimums).
inline constexpr std::uint32_t kInterfaceLevel = 800;
// The first kernel release that reads and writes I/O ranges through resourceN files: 2.6.36.
inline constexpr int kIoFilesRelease[3] = {2, 6, 36};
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

// The mode that a `kernel/security/lockdown` text selects ("none [integrity] confidentiality"
// gives "integrity"); empty when the text names none.
std::string SelectedLockdown(const std::string& text);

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
  std::string WriteFault() const override { return writeFault_; }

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
    std::string path;  // the range's resourceN file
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
  bool FindOwner(const wd::WD_CARD& card, Claim& claim, FunctionAddress& owning);
  std::string ReadCommand(const std::string& folder, std::uint16_t& word);
  bool Enable(const FunctionAddress& at, const Claim& claim, bool checkOnly);
  bool MapRanges(Claim& claim);
  std::string LockdownMode();
  void NoteWriteFault(const Range& r, long result);
  void Release(Claim& claim);
  Range* FindRange(bool memory, std::uint64_t address, Claim*& claim);
  void Fail(std::string text) { detail_ = std::move(text); }
  std::string NoPermission(const std::string& path, const char* what) const;
  std::string CannotRead(const std::string& path, int error) const;
  std::string NotEnabled(const FunctionAddress& at, const std::string& why) const;

  std::string root_;
  Files& files_;
  std::string detail_;
  std::vector<wd::DeviceHandle> handles_;
  wd::DeviceHandle nextHandle_ = 0x200;
  std::map<std::uint32_t, Claim> claims_;  // by hCard
  std::uint32_t nextCard_ = 0x5F00;
  wd::DeviceHandle current_ = 0;  // the handle of the call in progress
  // The function each device handle last asked about (card info): the one its registration means.
  std::map<wd::DeviceHandle, FunctionAddress> asked_;
  std::string writeFault_;  // the first refused write, kept for the card object
};

}  // namespace skyfon::sysfs
