// The sysfs backend.
#include "hw/sysfs_driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>
#include <utility>

#include "hw/addr32.hpp"
#include "hw/build_profile.hpp"
#include "hw/wd_records.hpp"

namespace skyfon::sysfs {

namespace {

constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
constexpr std::uint32_t kBars = 6;

std::string ErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

std::string Hex(std::uint64_t value, int digits = 4) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A number as sysfs writes it ("0xe159\n", "17\n"); false for anything else.
bool ParseNumber(const std::string& text, int base, std::uint64_t& out) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  if (end == 0 || end > 40) return false;
  const std::string digits = text.substr(0, end);
  if (digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') return false;
  char* stop = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), &stop, base);
  if (errno != 0 || stop != digits.c_str() + digits.size()) return false;
  out = v;
  return true;
}

// "5.10.0-8-amd64" -> 5, 10, 0; "3.0-rc1" -> 3, 0, 0. False when it does not start with two
// numbers.
bool ParseRelease(const std::string& release, int (&parts)[3]) {
  parts[2] = 0;
  const int n = std::sscanf(release.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
  if (n < 2) return false;
  if (n == 2) parts[2] = 0;
  return true;
}

bool OlderThan(const int (&release)[3], const int (&first)[3]) {
  return std::lexicographical_compare(release, release + 3, first, first + 3);
}

// The PCI command register's decode bits.
constexpr std::uint16_t kDecodesIo = 0x0001, kDecodesMemory = 0x0002;

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint32_t Word(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// The version-6 items name their base address register; the older ones have no field for it.
template <typename Part>
void SetBar(Part& part, std::uint32_t bar) {
  if constexpr (requires { part.dwBar; }) part.dwBar = bar;
}

}  // namespace

std::string FunctionAddress::Name() const {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, slot, function);
  return text;
}

bool operator<(const FunctionAddress& a, const FunctionAddress& b) {
  return std::tie(a.domain, a.bus, a.slot, a.function) <
         std::tie(b.domain, b.bus, b.slot, b.function);
}

bool ParseFunctionName(const std::string& name, FunctionAddress& out) {
  // Exactly dddd:bb:ss.f with hex digits (the domain may be longer on some machines).
  const std::size_t colon1 = name.find(':');
  const std::size_t colon2 = name.find(':', colon1 == std::string::npos ? 0 : colon1 + 1);
  const std::size_t dot = name.find('.', colon2 == std::string::npos ? 0 : colon2 + 1);
  if (colon1 == std::string::npos || colon2 == std::string::npos || dot == std::string::npos) {
    return false;
  }
  auto field = [&](std::size_t from, std::size_t to, std::size_t minLen, std::size_t maxLen,
                   std::uint32_t limit, std::uint32_t& value) {
    if (to < from || to - from < minLen || to - from > maxLen) return false;
    std::uint32_t v = 0;
    for (std::size_t i = from; i < to; ++i) {
      const char c = name[i];
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
      v = v * 16 + d;
    }
    if (v > limit) return false;
    value = v;
    return true;
  };
  FunctionAddress a;
  if (!field(0, colon1, 4, 6, 0xFFFFFF, a.domain) || !field(colon1 + 1, colon2, 2, 2, 0xFF, a.bus) ||
      !field(colon2 + 1, dot, 2, 2, 0x1F, a.slot) || !field(dot + 1, name.size(), 1, 1, 7, a.function)) {
    return false;
  }
  out = a;
  return true;
}

std::vector<ResourceLine> ParseResources(const std::string& text) {
  std::vector<ResourceLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line) && lines.size() < 64;) {
    ResourceLine r;
    unsigned long long start = 0, end = 0, flags = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx %c", &start, &end, &flags, &rest) == 3) {
      r.start = start;
      r.end = end;
      r.flags = flags;
    }
    lines.push_back(r);
  }
  return lines;
}

std::string SelectedLockdown(const std::string& text) {
  const std::size_t open = text.find('[');
  const std::size_t close = open == std::string::npos ? open : text.find(']', open);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

SysfsDriver::SysfsDriver(std::string root, Files& files) : root_(std::move(root)), files_(files) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

SysfsDriver::~SysfsDriver() {
  for (auto& [hCard, claim] : claims_) Release(claim);
  claims_.clear();
}

std::string SysfsDriver::Folder(const FunctionAddress& at) const {
  return DevicesFolder() + "/" + at.Name();
}

std::string SysfsDriver::NoPermission(const std::string& path, const char* what) const {
  return "no permission to " + std::string(what) + " " + path +
         "; install the udev rule " + kUdevRuleName +
         " and join its group (see the README, \"The real card on Linux\")";
}

std::string SysfsDriver::CannotRead(const std::string& path, int error) const {
  if (error == -EACCES || error == -EPERM) return NoPermission(path, "read");
  if (error == -EINVAL) return path + " is not a plain file, as the kernel's files are";
  return "cannot read " + path + " (" + ErrorText(error) + ")";
}

std::string SysfsDriver::NotEnabled(const FunctionAddress& at, const std::string& why) const {
  return at.Name() + " is not enabled (" + why +
         "), and only root may enable a PCI function; install the udev rule " + kUdevRuleName +
         ", which enables the card as it appears (see the README, \"The real card on Linux\"), "
         "or enable it once as root: echo 1 | sudo tee " + Folder(at) + "/enable";
}

wd::DeviceHandle SysfsDriver::Open(const char* path) {
  detail_.clear();
  writeFault_.clear();
  if (path == nullptr || std::string(path) != BuildProfile.DriverDevicePath) {
    Fail("no device " + std::string(path != nullptr ? path : "(none)"));
    return wd::kInvalidDeviceHandle;
  }
  std::vector<std::string> names;
  const int r = files_.List(DevicesFolder(), names);
  if (r < 0) {
    Fail("the PCI device folder " + DevicesFolder() + " cannot be read (" + ErrorText(r) + ")");
    return wd::kInvalidDeviceHandle;
  }
  const wd::DeviceHandle handle = nextHandle_++;
  handles_.push_back(handle);
  return handle;
}

void SysfsDriver::Close(wd::DeviceHandle handle) {
  auto it = std::find(handles_.begin(), handles_.end(), handle);
  if (it == handles_.end()) return;
  handles_.erase(it);
  asked_.erase(handle);
  // Closing the device gives back what was registered through it.
  for (auto c = claims_.begin(); c != claims_.end();) {
    if (c->second.owner == handle) {
      Release(c->second);
      c = claims_.erase(c);
    } else {
      ++c;
    }
  }
}

bool SysfsDriver::Control(wd::DeviceHandle handle, std::uint32_t code, void* record,
                          std::uint32_t size, void* out, std::uint32_t outSize) {
  if (std::find(handles_.begin(), handles_.end(), handle) == handles_.end() || record == nullptr ||
      (code >> 16) != 0x9538u || (code & 3u) != 3u) {
    return false;
  }
  if (out != nullptr && outSize >= 4) std::memset(out, 0, 4);
  const std::uint32_t function = (code >> 2) & 0xFFFu;
  current_ = handle;
  if (function == wd::FN_VERSION && size == sizeof(wd::WD_VERSION)) {
    DoVersion(record);
  } else if (function == wd::gen::SCAN_FUNCTION && size == sizeof(wd::WD_PCI_SCAN_CARDS)) {
    DoScan(record);
  } else if (function == wd::FN_PCI_GET_CARD_INFO && size == sizeof(wd::WD_PCI_CARD_INFO)) {
    DoCardInfo(record);
  } else if (function == wd::gen::REGISTER_FUNCTION && size == sizeof(wd::WD_CARD_REGISTER)) {
    DoRegister(record);
  } else if (function == wd::FN_CARD_UNREGISTER && size == sizeof(wd::WD_CARD_REGISTER)) {
    DoUnregister(record);
  } else if (function == wd::FN_PCI_CONFIG_DUMP && size == sizeof(wd::WD_PCI_CONFIG_DUMP)) {
    DoConfigDump(record);
  } else if (function == wd::FN_TRANSFER && size == sizeof(wd::WD_TRANSFER)) {
    DoTransfer(record);
  } else {
    return false;
  }
  return true;
}

void SysfsDriver::DoVersion(void* record) {
  auto* v = static_cast<wd::WD_VERSION*>(record);
  v->dwVer = kInterfaceLevel;
  std::memset(v->cVer, 0, sizeof v->cVer);
  std::snprintf(v->cVer, sizeof v->cVer, "Linux PCI sysfs, interface level %u.%02u",
                kInterfaceLevel / 100, kInterfaceLevel % 100);
}

std::vector<FunctionAddress> SysfsDriver::Functions() {
  std::vector<std::string> names;
  std::vector<FunctionAddress> list;
  if (files_.List(DevicesFolder(), names) < 0) return list;
  for (const std::string& name : names) {
    FunctionAddress a;
    if (ParseFunctionName(name, a)) list.push_back(a);
  }
  std::sort(list.begin(), list.end());
  return list;
}

bool SysfsDriver::FindFunction(std::uint32_t busWord, std::uint32_t slot, std::uint32_t function,
                               FunctionAddress& out) {
  for (const FunctionAddress& a : Functions()) {
    if (a.BusWord() == busWord && a.slot == slot && a.function == function) {
      out = a;
      return true;
    }
  }
  return false;
}

void SysfsDriver::DoScan(void* record) {
  auto* scan = static_cast<wd::WD_PCI_SCAN_CARDS*>(record);
  const std::uint32_t vendor = scan->searchId.dwVendorId;
  const std::uint32_t device = scan->searchId.dwDeviceId;
  std::uint32_t found = 0;
  for (const FunctionAddress& a : Functions()) {
    std::string text;
    std::uint64_t v = 0, d = 0;
    if (ReadSmallFile(files_, Folder(a) + "/vendor", text) < 0 || !ParseNumber(text, 16, v)) continue;
    if (ReadSmallFile(files_, Folder(a) + "/device", text) < 0 || !ParseNumber(text, 16, d)) continue;
    // A zero id matches any, as in the kit's driver.
    if ((vendor != 0 && vendor != v) || (device != 0 && device != d)) continue;
    if (found >= wd::gen::WD_PCI_CARDS) break;
    scan->cardId[found] = {Word(v), Word(d)};
    scan->cardSlot[found] = {a.BusWord(), a.slot, a.function};
    ++found;
  }
  scan->dwCards = found;
  if (found == 0) {
    Fail("no PCI function with vendor " + Hex(vendor) + " and device " + Hex(device) + " in " +
         DevicesFolder());
  }
}

void SysfsDriver::DoCardInfo(void* record) {
  auto* info = static_cast<wd::WD_PCI_CARD_INFO*>(record);
  std::memset(&info->Card, 0, sizeof info->Card);
  FunctionAddress a;
  asked_.erase(current_);
  if (!FindFunction(info->pciSlot.dwBus, info->pciSlot.dwSlot, info->pciSlot.dwFunction, a)) {
    Fail("no PCI function at bus " + std::to_string(info->pciSlot.dwBus) + ", slot " +
         std::to_string(info->pciSlot.dwSlot) + ", function " +
         std::to_string(info->pciSlot.dwFunction));
    return;
  }
  std::string text;
  const std::string path = Folder(a) + "/resource";
  if (const int r = ReadSmallFile(files_, path, text); r < 0) {
    Fail(CannotRead(path, r));
    return;
  }
  asked_[current_] = a;
  const std::vector<ResourceLine> lines = ParseResources(text);
  wd::WD_CARD& card = info->Card;
  std::uint32_t n = 0;
  for (std::uint32_t bar = 0; bar < kBars && bar < lines.size(); ++bar) {
    const ResourceLine& r = lines[bar];
    if (!r.Present()) continue;
    // A range the 32-bit records cannot name is not offered; should the card need it, the
    // failure to open says why.
    if (r.end >= k32) {
      Fail(a.Name() + "/resource" + std::to_string(bar) + " (memory " + Hex(r.start, 8) +
           ") lies beyond 32-bit addresses, which this program cannot use");
      continue;
    }
    wd::WD_ITEMS& item = card.Item[n++];
    if (r.IsIo()) {
      item.item = wd::ITEM_IO;
      item.I.IO.dwAddr = Word(r.start);
      item.I.IO.dwBytes = Word(r.Size());
      SetBar(item.I.IO, bar);
    } else {
      item.item = wd::ITEM_MEMORY;
      item.I.Mem.dwPhysicalAddr = Word(r.start);
      item.I.Mem.dwBytes = Word(r.Size());
      SetBar(item.I.Mem, bar);
    }
  }
  std::uint64_t irq = 0;
  if (ReadSmallFile(files_, Folder(a) + "/irq", text) >= 0 && ParseNumber(text, 10, irq) &&
      irq != 0 && irq < k32) {
    wd::WD_ITEMS& item = card.Item[n++];
    item.item = wd::ITEM_INTERRUPT;
    item.I.Int.dwInterrupt = Word(irq);
  }
  card.dwItems = n;
}

void SysfsDriver::DoRegister(void* record) {
  auto* reg = static_cast<wd::WD_CARD_REGISTER*>(record);
  const bool checkOnly = reg->fCheckLockOnly != 0;
  reg->hCard = 0;
  Register(current_, record, checkOnly);
}

// Finds the function that owns every range the registration names: the one the device handle
// last asked about when it does, else the first in bus order. Fills the claim's ranges.
bool SysfsDriver::FindOwner(const wd::WD_CARD& card, Claim& claim, FunctionAddress& owning) {
  struct Want {
    bool memory;
    std::uint64_t start, bytes;
  };
  std::vector<Want> wanted;
  const std::uint32_t items = std::min(card.dwItems, wd::WD_CARD_ITEMS);
  for (std::uint32_t i = 0; i < items; ++i) {
    const wd::WD_ITEMS& item = card.Item[i];
    if (item.item != wd::ITEM_MEMORY && item.item != wd::ITEM_IO) continue;
    const bool memory = item.item == wd::ITEM_MEMORY;
    wanted.push_back({memory, memory ? item.I.Mem.dwPhysicalAddr : item.I.IO.dwAddr,
                      memory ? item.I.Mem.dwBytes : item.I.IO.dwBytes});
  }
  std::vector<FunctionAddress> candidates = Functions();
  if (auto asked = asked_.find(current_); asked != asked_.end()) {
    candidates.insert(candidates.begin(), asked->second);
  }
  std::vector<bool> seen(wanted.size(), false);
  for (const FunctionAddress& a : candidates) {
    std::string text;
    if (ReadSmallFile(files_, Folder(a) + "/resource", text) < 0) continue;
    const std::vector<ResourceLine> lines = ParseResources(text);
    std::vector<Range> ranges;
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      for (std::uint32_t bar = 0; bar < kBars && bar < lines.size(); ++bar) {
        const ResourceLine& r = lines[bar];
        if (r.Present() && r.IsMemory() == wanted[w].memory && r.start == wanted[w].start &&
            r.Size() == wanted[w].bytes) {
          ranges.push_back({bar, wanted[w].memory, r.start, wanted[w].bytes,
                            Folder(a) + "/resource" + std::to_string(bar)});
          seen[w] = true;
          break;
        }
      }
    }
    if (ranges.size() == wanted.size()) {
      claim.ranges = std::move(ranges);
      owning = a;
      return true;
    }
  }
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    if (seen[w]) continue;
    Fail("the range " + Hex(wanted[w].start) + " (" + std::to_string(wanted[w].bytes) +
         " bytes) belongs to no PCI function in " + DevicesFolder());
    return false;
  }
  Fail("the card's ranges belong to no single PCI function in " + DevicesFolder());
  return false;
}

// The kernel's lockdown mode, empty when it cannot be read (no lockdown in this kernel, or
// securityfs not mounted).
std::string SysfsDriver::LockdownMode() {
  std::string text;
  if (ReadSmallFile(files_, root_ + "/kernel/security/lockdown", text) < 0) return {};
  return SelectedLockdown(text);
}

// The function's command register (config offset 4): empty with `word` set, else why it cannot be
// read.
std::string SysfsDriver::ReadCommand(const std::string& folder, std::uint16_t& word) {
  const std::string config = folder + "/config";
  const int fd = OpenAttribute(files_, config, O_RDONLY);
  if (fd < 0) return CannotRead(config, fd);
  std::uint8_t command[2] = {0, 0};
  const long got = files_.ReadAt(fd, command, 2, 4);
  files_.Close(fd);
  if (got != 2) {
    return "cannot read the command register from " + config +
           (got < 0 ? " (" + ErrorText(static_cast<int>(got)) + ")" : std::string());
  }
  word = static_cast<std::uint16_t>(command[0] | (command[1] << 8));
  return {};
}

// Makes sure the function answers on its ranges. The kernel's `enable` reads 0 on every function
// that no driver enabled, even when the firmware left it decoding (as it does on most machines):
// the command register says whether it does. Only a function that does neither is enabled, which
// takes CAP_SYS_ADMIN whatever the file's mode.
bool SysfsDriver::Enable(const FunctionAddress& at, const Claim& claim, bool checkOnly) {
  const std::string enable = claim.folder + "/enable";
  std::string state;
  if (const int r = ReadSmallFile(files_, enable, state); r < 0) {
    Fail(CannotRead(enable, r));
    return false;
  }
  std::uint64_t enabled = 0;
  if (ParseNumber(state, 10, enabled) && enabled != 0) return true;

  std::uint16_t needed = 0;
  for (const Range& r : claim.ranges) needed |= r.memory ? kDecodesMemory : kDecodesIo;
  std::uint16_t word = 0;
  if (std::string problem = ReadCommand(claim.folder, word); !problem.empty()) {
    Fail(std::move(problem));
    return false;
  }
  if ((word & needed) == needed) return true;

  std::string why = "its command register " + Hex(word) + " decodes ";
  why += (word & (kDecodesIo | kDecodesMemory)) == 0 ? "none of its ranges"
         : (word & kDecodesIo) != 0                   ? "its I/O ranges only"
                                                      : "its memory ranges only";
  if (checkOnly) {
    if (files_.MayEnableFunctions()) return true;
    Fail(NotEnabled(at, why));
    return false;
  }
  const int out = OpenAttribute(files_, enable, O_WRONLY);
  if (out == -EACCES || out == -EPERM) {
    Fail(NotEnabled(at, why));
    return false;
  }
  if (out < 0) {
    Fail("cannot open " + enable + " (" + ErrorText(out) + ")");
    return false;
  }
  const long w = files_.WriteAt(out, "1", 1, 0);
  files_.Close(out);
  if (w == -EPERM || w == -EACCES) {
    Fail(NotEnabled(at, why));
    return false;
  }
  if (w != 1) {
    Fail("cannot enable " + at.Name() + " through " + enable + " (" +
         (w < 0 ? ErrorText(static_cast<int>(w)) : std::string("nothing written")) + ")");
    return false;
  }
  return true;
}

// Maps each memory range into a block below 4 GiB.
bool SysfsDriver::MapRanges(Claim& claim) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  for (Range& r : claim.ranges) {
    if (!r.memory) continue;
    const long long size = files_.Size(r.fd);
    if (size >= 0 && static_cast<std::uint64_t>(size) < r.bytes) {
      Fail(r.path + " holds " + std::to_string(size) + " bytes, less than its range of " +
           std::to_string(r.bytes));
      return false;
    }
    // The mapping starts at the page that holds the range's first byte.
    const std::uint64_t inPage = r.start % page;
    const std::uint64_t length = (inPage + r.bytes + page - 1) / page * page;
    void* block = addr32::Allocate(static_cast<std::size_t>(length));
    if (block == nullptr) {
      Fail("no room below 4 GiB to map " + r.path);
      return false;
    }
    if (const int m = files_.MapAt(block, static_cast<std::size_t>(length), r.fd); m < 0) {
      addr32::Free(block);
      Fail("cannot map " + r.path + " (" + ErrorText(m) + ")");
      return false;
    }
    r.block = block;
    r.base = static_cast<std::uint8_t*>(block) + inPage;
  }
  return true;
}

// Claims the function whose ranges the registration names. True with hCard set. A check
// (fCheckLockOnly) goes through the same steps, but enables nothing and keeps nothing.
bool SysfsDriver::Register(wd::DeviceHandle owner, void* record, bool checkOnly) {
  auto* reg = static_cast<wd::WD_CARD_REGISTER*>(record);
  wd::WD_CARD& card = reg->Card;
  const std::uint32_t items = std::min(card.dwItems, wd::WD_CARD_ITEMS);

  Claim claim{owner, {}, {}};
  FunctionAddress owning;
  if (!FindOwner(card, claim, owning)) return false;
  if (claim.ranges.empty()) {  // nothing to claim: a registration that holds nothing
    reg->hCard = nextCard_++;
    if (!checkOnly) claims_[reg->hCard] = std::move(claim);
    return true;
  }
  claim.folder = Folder(owning);
  const std::string name = owning.Name();

  // A kernel driver that has claimed the function owns its registers.
  std::string target;
  if (files_.ReadLink(claim.folder + "/driver", target) == 0) {
    const std::string driver = BaseName(target);
    Fail(name + " is claimed by the kernel driver '" + driver +
         "' (the TIGER320 also sits on cards that kernel drivers serve); if this is the "
         "transmitter, release it with: echo " + name + " | sudo tee /sys/bus/pci/drivers/" +
         driver + "/unbind");
    return false;
  }
  const bool io = std::any_of(claim.ranges.begin(), claim.ranges.end(),
                              [](const Range& r) { return !r.memory; });
  int release[3] = {0, 0, 0};
  const std::string releaseText = files_.KernelRelease();
  if (io && ParseRelease(releaseText, release) && OlderThan(release, kIoFilesRelease)) {
    Fail("the kernel " + releaseText + " is too old to write the card's I/O registers through " +
         claim.folder + "/resourceN files (they need Linux " + std::to_string(kIoFilesRelease[0]) +
         "." + std::to_string(kIoFilesRelease[1]) + "." + std::to_string(kIoFilesRelease[2]) +
         " or later)");
    return false;
  }
  // A locked-down kernel refuses every write to a range file and every mapping of one.
  if (const std::string mode = LockdownMode(); !mode.empty() && mode != "none") {
    Fail("the kernel is locked down (lockdown mode \"" + mode +
         "\", which Linux sets under Secure Boot) and refuses every program's writes to a PCI "
         "card's registers; to drive the card, switch Secure Boot off in the computer's firmware "
         "settings (or with: mokutil --disable-validation) and start Linux without lockdown");
    return false;
  }

  auto fail = [&]() {
    Release(claim);
    return false;
  };
  for (Range& r : claim.ranges) {
    const int fd = OpenAttribute(files_, r.path, O_RDWR);
    if (fd == -EACCES || fd == -EPERM) {
      Fail(NoPermission(r.path, "open"));
      return fail();
    }
    if (fd == -EINVAL) {
      Fail(r.path + " is not a plain file, as the kernel's files are");
      return fail();
    }
    if (fd < 0) {
      Fail("cannot open " + r.path + " (" + ErrorText(fd) + ")");
      return fail();
    }
    r.fd = fd;
  }
  // The lock: one program at a time drives the card.
  if (const int l = files_.LockExclusive(claim.ranges.front().fd); l < 0) {
    Fail(l == -EWOULDBLOCK ? name + " is held by another program (is another copy of this "
                                    "program running?)"
                           : "cannot lock " + claim.ranges.front().path + " (" + ErrorText(l) + ")");
    return fail();
  }
  if (!Enable(owning, claim, checkOnly) || !MapRanges(claim)) return fail();
  if (checkOnly) {
    Release(claim);
    reg->hCard = nextCard_++;
    return true;
  }

  // Tell the program where each memory range is.
  for (std::uint32_t i = 0; i < items; ++i) {
    wd::WD_ITEMS& item = card.Item[i];
    if (item.item != wd::ITEM_MEMORY) continue;
    for (const Range& r : claim.ranges) {
      if (!r.memory || r.start != item.I.Mem.dwPhysicalAddr) continue;
      item.I.Mem.dwTransAddr = Word(r.start);
      item.I.Mem.dwCpuPhysicalAddr = Word(r.start);
      item.I.Mem.dwUserDirectAddr = addr32::ToWord(r.base);
      SetBar(item.I.Mem, r.bar);
    }
  }
  reg->hCard = nextCard_++;
  claims_[reg->hCard] = std::move(claim);
  return true;
}

void SysfsDriver::Release(Claim& claim) {
  for (Range& r : claim.ranges) {
    if (r.block != nullptr) addr32::Free(r.block);  // unmaps the file's pages with the block
    if (r.fd >= 0) files_.Close(r.fd);              // the last close drops the lock
    r.block = nullptr;
    r.base = nullptr;
    r.fd = -1;
  }
}

void SysfsDriver::DoUnregister(void* record) {
  auto* reg = static_cast<wd::WD_CARD_REGISTER*>(record);
  auto it = claims_.find(reg->hCard);
  if (it == claims_.end()) return;
  Release(it->second);
  claims_.erase(it);
}

void SysfsDriver::DoConfigDump(void* record) {
  auto* dump = static_cast<wd::WD_PCI_CONFIG_DUMP*>(record);
  dump->dwResult = 1;  // failure unless the read happens
  FunctionAddress a;
  // Touch only a buffer the process owns, and never more than configuration space holds.
  if (dump->fIsRead == 0 || dump->dwBytes == 0 || dump->dwBytes > 4096 ||
      !addr32::IsLiveBlock(dump->pBuffer, dump->dwBytes) ||
      !FindFunction(dump->pciSlot.dwBus, dump->pciSlot.dwSlot, dump->pciSlot.dwFunction, a)) {
    return;
  }
  const std::string path = Folder(a) + "/config";
  const int fd = OpenAttribute(files_, path, O_RDONLY);
  if (fd < 0) {
    Fail(CannotRead(path, fd));
    return;
  }
  auto* out = static_cast<std::uint8_t*>(addr32::FromWord(dump->pBuffer));
  const long n = files_.ReadAt(fd, out, dump->dwBytes, dump->dwOffset);
  files_.Close(fd);
  const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
  // What the file does not hold reads as all ones, as an absent register does.
  std::memset(out + got, 0xFF, dump->dwBytes - got);
  if (got == dump->dwBytes) dump->dwResult = 0;
  else if (n < 0) Fail("cannot read " + path + " (" + ErrorText(static_cast<int>(n)) + ")");
}

SysfsDriver::Range* SysfsDriver::FindRange(bool memory, std::uint64_t address, Claim*& owner) {
  for (auto& [hCard, claim] : claims_) {
    for (Range& r : claim.ranges) {
      if (r.memory == memory && address >= r.start && address - r.start < r.bytes) {
        owner = &claim;
        return &r;
      }
    }
  }
  return nullptr;
}

void SysfsDriver::DoTransfer(void* record) {
  auto* t = static_cast<wd::WD_TRANSFER*>(record);
  bool read = false, memory = false;
  std::uint32_t unit = 0;
  if (t->cmdTrans >= wd::RP_SBYTE && t->cmdTrans <= wd::WP_SDWORD) {
    read = t->cmdTrans <= wd::RP_SDWORD;
    unit = 1u << ((t->cmdTrans - wd::RP_SBYTE) % 3);
  } else if (t->cmdTrans >= wd::RM_SBYTE && t->cmdTrans <= wd::WM_SDWORD) {
    read = t->cmdTrans <= wd::RM_SDWORD;
    memory = true;
    unit = 1u << ((t->cmdTrans - wd::RM_SBYTE) % 3);
  } else {
    return;
  }
  const std::uint32_t bytes = t->dwBytes;
  const std::uint32_t buffer = t->Data.pBuffer;
  if (bytes == 0 || bytes % unit != 0 || !addr32::IsLiveBlock(buffer, bytes)) return;
  auto* data = static_cast<std::uint8_t*>(addr32::FromWord(buffer));
  for (std::uint32_t k = 0; k < bytes; k += unit) {
    const std::uint64_t address = std::uint64_t{t->dwPort} + (t->fAutoinc != 0 ? k : 0);
    Claim* claim = nullptr;
    Range* r = FindRange(memory, address, claim);
    // Outside every claimed range (or crossing its end): reads as all ones, writes are lost.
    if (r == nullptr || address - r->start + unit > r->bytes) {
      if (read) std::memset(data + k, 0xFF, unit);
      continue;
    }
    const std::uint64_t offset = address - r->start;
    if (memory) {
      volatile std::uint8_t* cell = r->base + offset;
      for (std::uint32_t b = 0; b < unit; ++b) {
        if (read) data[k + b] = cell[b];
        else cell[b] = data[k + b];
      }
    } else if (read) {
      if (files_.ReadAt(r->fd, data + k, unit, offset) != static_cast<long>(unit)) {
        std::memset(data + k, 0xFF, unit);
      }
    } else if (const long w = files_.WriteAt(r->fd, data + k, unit, offset);
               w != static_cast<long>(unit)) {
      NoteWriteFault(*r, w);  // the caller gets no result: kept, and said once
    }
  }
}

void SysfsDriver::NoteWriteFault(const Range& r, long result) {
  if (!writeFault_.empty()) return;
  writeFault_ = "the kernel refused a write to " + r.path + " (" +
                (result < 0 ? ErrorText(static_cast<int>(result))
                            : std::to_string(result) + " bytes written") +
                "), so the card does not get what this program sends";
  if (result == -EPERM) writeFault_ += "; a locked-down kernel (Secure Boot) refuses such writes";
  std::fprintf(stderr, "Skyfon card: %s.\n", writeFault_.c_str());
}

std::vector<std::string> SysfsDriver::CardNotes(std::uint32_t bus, std::uint32_t slot,
                                                std::uint32_t function) {
  std::vector<std::string> notes;
  FunctionAddress a;
  if (!FindFunction(bus, slot, function, a)) return notes;
  const std::string folder = Folder(a);
  notes.push_back("sysfs folder: " + folder);
  std::string target;
  notes.push_back("kernel driver: " +
                  (files_.ReadLink(folder + "/driver", target) == 0 ? BaseName(target)
                                                                     : std::string("none")));
  std::string text;
  std::uint64_t enabled = 0;
  std::uint16_t command = 0;
  const bool enableRead = ReadSmallFile(files_, folder + "/enable", text) >= 0 &&
                          ParseNumber(text, 10, enabled);
  notes.push_back("enable: " + (enableRead ? std::to_string(enabled) : std::string("unreadable")) +
                  ", command register: " +
                  (ReadCommand(folder, command).empty() ? Hex(command) : std::string("unreadable")));
  if (ReadSmallFile(files_, folder + "/resource", text) >= 0) {
    const std::vector<ResourceLine> lines = ParseResources(text);
    for (std::uint32_t bar = 0; bar < kBars && bar < lines.size(); ++bar) {
      const ResourceLine& r = lines[bar];
      if (!r.Present()) continue;
      const std::string path = folder + "/resource" + std::to_string(bar);
      std::string line = "resource" + std::to_string(bar) + ": " +
                         (r.IsIo() ? "I/O " : "memory ") + Hex(r.start, r.IsIo() ? 4 : 8) + ", " +
                         std::to_string(r.Size()) + " bytes";
      if (r.end >= k32) line += ", beyond 32-bit addresses: not usable";
      else line += files_.Access(path, R_OK | W_OK) == 0 ? ", read/write for this user"
                                                          : ", no read/write for this user";
      notes.push_back(line);
    }
  }
  return notes;
}

}  // namespace skyfon::sysfs
