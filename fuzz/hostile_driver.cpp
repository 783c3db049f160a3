// The hostile driver: answers from the fuzzer's bytes, checks the program's side of each call.
// Records are read and written at the byte offsets of the kit's 32-bit layouts through a table of
// its own, never through the program's record declarations.
#include "hostile_driver.hpp"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/addr32.hpp"
#include "hw/build_profile.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKYFON_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SKYFON_FUZZ_ASAN 1
#endif
#if defined(SKYFON_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace skyfon::fuzz {

void Breach(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("hostile driver: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

namespace {

// Byte offsets of the kit's records, per generation.
struct Layout {
  std::uint32_t scanFunction, registerFunction;
  bool statusWord;  // every call returns a 4-byte status word
  std::uint32_t versionSize;
  std::uint32_t scanSize, scanCapacity, scanSlots;  // cardId at 12, 8 bytes each
  std::uint32_t itemSize, itemUnion;
  std::uint32_t cardInfoSize;  // pciSlot at 0, WD_CARD at 12
  std::uint32_t registerSize, registerHCard;  // WD_CARD at 0
  std::uint32_t transferSize, transferCmd, transferPort;  // bytes 8, autoinc 12, options 16, data 20
};

constexpr Layout kOlder{0x90E, 0x956, false, 104, 612, 30, 252, 28, 8, 576, 708, 568, 24, 0, 4};
constexpr Layout kVersion6{0x9A3, 0x9A4, true, 132, 2016, 100, 812, 40, 16, 816, 948, 808, 28, 4, 0};
constexpr const Layout& L =
    BuildProfile.Generation == DriverGeneration::Older ? kOlder : kVersion6;

constexpr std::uint32_t kFnTransfer = 0x903, kFnVersion = 0x910, kFnCardInfo = 0x90F,
                        kFnConfigDump = 0x91A, kFnUnregister = 0x92B;
constexpr std::uint32_t kConfigDumpSize = 32;
constexpr std::uint32_t kMaxItems = 20;
constexpr std::uint32_t kItemInterrupt = 1, kItemMemory = 2, kItemIo = 3;

std::uint32_t Get32(const std::uint8_t* r, std::uint32_t offset) {
  std::uint32_t v;
  std::memcpy(&v, r + offset, 4);
  return v;
}
void Put32(std::uint8_t* r, std::uint32_t offset, std::uint32_t v) { std::memcpy(r + offset, &v, 4); }

// Memory ranges that the driver grants: one page each, below 4 GiB, bytes past the granted size
// poisoned and filled with a canary so that a stray store is caught with or without ASan.
constexpr std::size_t kRegionBytes = 4096;
constexpr std::size_t kRegions = 64;
constexpr std::uint8_t kCanary = 0xA5;

struct RegionPool {
  std::uint8_t* base = nullptr;
  bool used[kRegions] = {};
  std::size_t cursor = 0;

  RegionPool() {
    void* p = mmap(nullptr, kRegionBytes * kRegions, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED || !addr32::Reachable(p, kRegionBytes * kRegions)) {
      Breach("cannot map the granted ranges below 4 GiB");
    }
    base = static_cast<std::uint8_t*>(p);
    std::memset(base, kCanary, kRegionBytes * kRegions);
    Poison(base, kRegionBytes * kRegions);
  }
  static void Poison(std::uint8_t* p, std::size_t n) {
#if defined(SKYFON_FUZZ_ASAN)
    __asan_poison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
  }
  static void Unpoison(std::uint8_t* p, std::size_t n) {
#if defined(SKYFON_FUZZ_ASAN)
    __asan_unpoison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
  }
  std::uint8_t* At(std::size_t region) const { return base + region * kRegionBytes; }
  // Round robin, so that a range given back stays unused for as long as possible.
  std::size_t Acquire(std::uint32_t bytes) {
    for (std::size_t n = 0; n < kRegions; ++n) {
      const std::size_t r = (cursor + n) % kRegions;
      if (used[r]) continue;
      cursor = (r + 1) % kRegions;
      used[r] = true;
      std::uint8_t* p = At(r);
      Unpoison(p, kRegionBytes);
      CheckCanary(p, 0, "a range that was given back");
      Poison(p, kRegionBytes);
      Unpoison(p, Granted(bytes));
      std::memset(p, 0, Granted(bytes));
      return r;
    }
    Breach("more than %zu memory ranges held at once: registrations are not given back", kRegions);
  }
  void Release(std::size_t region, std::uint32_t bytes) {
    std::uint8_t* p = At(region);
    Unpoison(p, kRegionBytes);
    CheckCanary(p, Granted(bytes), "past the end of a granted range");
    std::memset(p, kCanary, kRegionBytes);
    Poison(p, kRegionBytes);
    used[region] = false;
  }
  static std::size_t Granted(std::uint32_t bytes) { return bytes < kRegionBytes ? bytes : kRegionBytes; }
  static void CheckCanary(const std::uint8_t* p, std::size_t from, const char* where) {
    for (std::size_t i = from; i < kRegionBytes; ++i) {
      if (p[i] != kCanary) Breach("the program wrote %s (byte %zu of the page)", where, i);
    }
  }
};

RegionPool& Pool() {
  static RegionPool pool;
  return pool;
}

// The program may name only buffers inside its own live blocks below 4 GiB.
std::uint8_t* ProgramBuffer(std::uint32_t word, std::uint32_t bytes, const char* what) {
  if (!addr32::IsLiveBlock(word, bytes)) {
    Breach("%s names 0x%08X (%u bytes), which is no live block below 4 GiB", what, word, bytes);
  }
  return static_cast<std::uint8_t*>(addr32::FromWord(word));
}

}  // namespace

HostileDriver::HostileDriver(FuzzInput& input) : in_(input), scribble_(input.Bool()) {
  Pool();
}

HostileDriver::~HostileDriver() {
  // Whatever the program failed to give back is a breach the caller reports; still tidy up so
  // that the next input starts with a clean pool.
  for (const auto& [hCard, grants] : registrations_) {
    for (const Grant& g : grants) Pool().Release(g.region, g.bytes);
  }
}

std::uint32_t HostileDriver::GrantedBytes(std::uint32_t address) const {
  for (const auto& [hCard, grants] : registrations_) {
    for (const Grant& g : grants) {
      if (addr32::ToWord(Pool().At(g.region)) == address) {
        return static_cast<std::uint32_t>(RegionPool::Granted(g.bytes));
      }
    }
  }
  return 0;
}

void HostileDriver::RequireNothingHeld(const char* when) const {
  if (!open_.empty()) Breach("%zu device handle(s) still open %s", open_.size(), when);
  if (!registrations_.empty()) {
    Breach("%zu registration(s) still held %s", registrations_.size(), when);
  }
}

wd::DeviceHandle HostileDriver::Open(const char* path) {
  ++calls_;
  if (path == nullptr || std::strcmp(path, BuildProfile.DriverDevicePath) != 0) {
    Breach("device opened by the wrong path");
  }
  if (in_.Range(0, 7) == 7) return wd::kInvalidDeviceHandle;  // driver absent this time
  const wd::DeviceHandle h = nextHandle_;
  nextHandle_ += 4;
  open_.insert(h);
  return h;
}

void HostileDriver::Close(wd::DeviceHandle handle) {
  ++calls_;
  if (open_.erase(handle) == 0) Breach("closing handle %zu, which is not open", std::size_t{handle});
}

bool HostileDriver::Control(wd::DeviceHandle handle, std::uint32_t code, void* record,
                            std::uint32_t size, void* out, std::uint32_t outSize) {
  ++calls_;
  if (open_.count(handle) == 0) Breach("control call on handle %zu, which is not open", std::size_t{handle});
  if ((code >> 16) != 0x9538 || (code & 3u) != 3u) Breach("control code 0x%08X of no driver call", code);
  if (record == nullptr) Breach("control call without a record");
  const std::uint32_t function = (code >> 2) & 0xFFFu;
  auto requireSize = [&](std::uint32_t expected, const char* name) {
    if (size != expected) Breach("%s with a record of %u bytes instead of %u", name, size, expected);
  };
  auto* r = static_cast<std::uint8_t*>(record);
  if (function == kFnVersion) {
    requireSize(L.versionSize, "WD_Version");
    Version(r, size);
  } else if (function == L.scanFunction) {
    requireSize(L.scanSize, "WD_PciScanCards");
    Scan(r, size);
  } else if (function == kFnCardInfo) {
    requireSize(L.cardInfoSize, "WD_PciGetCardInfo");
    CardInfo(r, size);
  } else if (function == L.registerFunction) {
    requireSize(L.registerSize, "WD_CardRegister");
    Register(r, size);
  } else if (function == kFnUnregister) {
    requireSize(L.registerSize, "WD_CardUnregister");
    Unregister(r);
  } else if (function == kFnConfigDump) {
    requireSize(kConfigDumpSize, "WD_PciConfigDump");
    ConfigDump(r);
  } else if (function == kFnTransfer) {
    requireSize(L.transferSize, "WD_Transfer");
    DoTransfer(r);
  } else {
    Breach("control call of function 0x%X, which this generation does not have", function);
  }
  if (L.statusWord) {
    if (out == nullptr || outSize != 4) Breach("call without the 4-byte status word");
    const std::uint32_t status = in_.U32();
    std::memcpy(out, &status, 4);
  } else if (out != nullptr || outSize != 0) {
    Breach("call with an output buffer this generation does not have");
  }
  return !in_.Bool();
}

// Fills the whole record with a repeated 4-byte pattern (cheap in input bytes, and never a
// terminating zero when the pattern has none).
void HostileDriver::Scribble(std::uint8_t* r, std::uint32_t size) {
  if (!scribble_) return;
  std::uint8_t pattern[4];
  in_.Fill(pattern, sizeof pattern);
  for (std::uint32_t i = 0; i < size; ++i) r[i] = pattern[i % 4];
}

void HostileDriver::Version(std::uint8_t* r, std::uint32_t size) {
  Scribble(r, size);  // the version text need not end in a zero
  std::uint32_t v = BuildProfile.MinDriverVersion + in_.Range(0, 3);
  switch (in_.Range(0, 3)) {
    case 1: v = BuildProfile.MinDriverVersion - 1; break;
    case 2: v = in_.U32(); break;
    default: break;
  }
  Put32(r, 0, v);
}

void HostileDriver::Scan(std::uint8_t* r, std::uint32_t size) {
  const std::uint32_t vendor = Get32(r, 0), device = Get32(r, 4);
  Scribble(r, size);
  std::uint32_t cards = 1 + in_.Range(0, 2);
  switch (in_.Range(0, 3)) {
    case 1: cards = 0; break;
    case 2: cards = in_.U32(); break;  // more than the record has room for, perhaps
    default: break;
  }
  Put32(r, 8, cards);
  const std::uint32_t filled = cards < L.scanCapacity ? cards : L.scanCapacity;
  for (std::uint32_t i = 0; i < filled; ++i) {
    const bool other = in_.Range(0, 7) == 7;
    Put32(r, 12 + 8 * i, other ? in_.U32() : vendor);
    Put32(r, 12 + 8 * i + 4, other ? in_.U32() : device);
    for (std::uint32_t k = 0; k < 3; ++k) Put32(r, L.scanSlots + 12 * i + 4 * k, in_.Range(0, 31));
  }
}

void HostileDriver::CardInfo(std::uint8_t* r, std::uint32_t size) {
  std::uint8_t slot[12];
  std::memcpy(slot, r, 12);
  Scribble(r, size);
  if (!in_.Bool()) std::memcpy(r, slot, 12);
  std::uint32_t count = 1 + in_.Range(0, 3);
  switch (in_.Range(0, 7)) {
    case 1: count = 0; break;
    case 2: count = kMaxItems; break;
    case 3: count = in_.U32(); break;  // more items than a card has room for
    default: break;
  }
  Put32(r, 12, count);
  cardItems_.clear();
  const std::uint32_t filled = count < kMaxItems ? count : kMaxItems;
  for (std::uint32_t i = 0; i < filled; ++i) {
    std::uint8_t* item = r + 16 + L.itemSize * i;
    std::uint8_t* u = item + L.itemUnion;
    static constexpr std::uint32_t kKinds[] = {kItemIo, kItemMemory, kItemInterrupt, 0};
    const std::uint32_t pick = in_.Range(0, 4);
    const std::uint32_t kind = pick < 4 ? kKinds[pick] : in_.U32();
    Put32(item, 0, kind);
    std::uint32_t base = 0, bytes = 0;
    if (kind == kItemIo) {
      base = in_.Bool() ? in_.U32() : 0xC000u + 0x100u * in_.Range(0, 15);
      bytes = in_.Bool() ? in_.U32() : 4u << in_.Range(0, 6);
    } else if (kind == kItemMemory) {
      base = in_.Bool() ? in_.U32() : 0xE0000000u + 0x10000u * in_.Range(0, 15);
      bytes = in_.Bool() ? in_.Range(0, 8) : 0x100u << in_.Range(0, 8);
      Put32(u, 8, in_.U32());  // dwTransAddr
      Put32(u, 12, 0);         // no user address before the registration
      Put32(u, 16, base);
    } else {
      base = in_.U32();
      bytes = in_.U32();
    }
    Put32(u, 0, base);
    Put32(u, 4, bytes);
    cardItems_.push_back({kind, kind == kItemIo ? (base & 0xFFFFu) : base, bytes});
  }
}

void HostileDriver::Register(std::uint8_t* r, std::uint32_t size) {
  (void)size;
  if (Get32(r, L.registerHCard) != 0 && registrations_.count(Get32(r, L.registerHCard)) != 0) {
    Breach("registering a card that is already registered");
  }
  const std::uint32_t count = Get32(r, 0);
  const std::uint32_t items = count < kMaxItems ? count : kMaxItems;
  for (std::uint32_t i = 0; i < items; ++i) {
    if (Get32(r + 4 + L.itemSize * i, 0) == kItemInterrupt) {
      Breach("item %u registered as an interrupt: the interrupt must not be claimed", i);
    }
  }
  if (in_.Range(0, 7) == 7) {  // refused: the resources are not ours to give
    Put32(r, L.registerHCard, 0);
    return;
  }
  // A hostile driver may also report a different item count once it holds the card.
  if (in_.Range(0, 7) == 7) Put32(r, 0, in_.U32());
  const std::uint32_t after = Get32(r, 0) < kMaxItems ? Get32(r, 0) : kMaxItems;
  std::vector<Grant> grants;
  for (std::uint32_t i = 0; i < after; ++i) {
    std::uint8_t* u = r + 4 + L.itemSize * i + L.itemUnion;
    if (Get32(r + 4 + L.itemSize * i, 0) != kItemMemory) continue;
    const std::uint32_t bytes = Get32(u, 4);
    const std::size_t region = Pool().Acquire(bytes);
    grants.push_back({region, bytes});
    Put32(u, 12, addr32::ToWord(Pool().At(region)));
  }
  const std::uint32_t hCard = nextRegistration_++;
  registrations_[hCard] = std::move(grants);
  Put32(r, L.registerHCard, hCard);
}

void HostileDriver::Unregister(std::uint8_t* r) {
  const std::uint32_t hCard = Get32(r, L.registerHCard);
  auto it = registrations_.find(hCard);
  if (it == registrations_.end()) Breach("unregistering %u, which is not registered", hCard);
  for (const Grant& g : it->second) Pool().Release(g.region, g.bytes);
  registrations_.erase(it);
}

std::uint32_t HostileDriver::BaseRegisterValue() {
  switch (in_.Range(0, 3)) {
    case 1: return in_.U32();
    case 2: return 0;
    default: break;
  }
  if (cardItems_.empty()) return in_.U32();
  const Item& item = cardItems_[in_.Range(0, static_cast<std::uint32_t>(cardItems_.size() - 1))];
  const std::uint32_t flags = in_.U8();
  // Mostly the register the item belongs to; sometimes the other kind with the same number.
  const bool io = (item.kind == kItemIo) != ((flags & 0x80u) != 0);
  return io ? (item.base & ~3u) | 1u : (item.base & ~15u) | (flags & 0xEu);
}

void HostileDriver::ConfigDump(std::uint8_t* r) {
  const std::uint32_t buffer = Get32(r, 12), bytes = Get32(r, 20), isRead = Get32(r, 24);
  if (isRead != 1 || bytes != 4) Breach("configuration dump of %u bytes, read flag %u", bytes, isRead);
  std::uint8_t* target = ProgramBuffer(buffer, bytes, "WD_PciConfigDump's buffer");
  if (in_.Range(0, 15) != 15) {  // now and then the driver leaves the buffer alone
    const std::uint32_t v = BaseRegisterValue();
    std::memcpy(target, &v, 4);
  }
  Put32(r, 28, in_.U32());  // dwResult, which nobody judges by
}

void HostileDriver::DoTransfer(std::uint8_t* r) {
  Transfer t{};
  t.cmd = Get32(r, L.transferCmd);
  t.port = Get32(r, L.transferPort);
  t.bytes = Get32(r, 8);
  t.autoinc = Get32(r, 12);
  t.options = Get32(r, 16);
  const bool write = (t.cmd >= 23 && t.cmd <= 25) || (t.cmd >= 43 && t.cmd <= 45);
  const bool read = (t.cmd >= 20 && t.cmd <= 22) || (t.cmd >= 40 && t.cmd <= 42);
  if (!write && !read) Breach("transfer with command %u", t.cmd);
  if (t.bytes == 0 || t.bytes > 4096) Breach("transfer of %u bytes", t.bytes);
  std::uint8_t* buffer = ProgramBuffer(Get32(r, 20), t.bytes, "WD_Transfer's buffer");
  if (write) {
    std::uint8_t copy[4096];
    std::memcpy(copy, buffer, t.bytes);
    std::memcpy(t.data, copy, t.bytes < 8 ? t.bytes : 8);
  } else {
    in_.Fill(buffer, t.bytes);
  }
  ++transfers_;
  last_ = t;
}

}  // namespace skyfon::fuzz
