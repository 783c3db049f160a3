// The simulated driver.
#include "sim/sim_driver.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "hw/addr32.hpp"
#include "hw/build_profile.hpp"

namespace skyfon::sim {

namespace {

constexpr std::uint32_t kItemInterrupt = 1;
constexpr std::uint32_t kItemMemory = 2;
constexpr std::uint32_t kItemIo = 3;
constexpr std::uint32_t kMaxIoRegisters = 0x10000;  // the I/O space is 64 KiB

constexpr std::uint32_t kFnTransfer = 0x903;
constexpr std::uint32_t kFnVersion = 0x910;
constexpr std::uint32_t kFnCardInfo = 0x90F;
constexpr std::uint32_t kFnConfigDump = 0x91A;
constexpr std::uint32_t kFnUnregister = 0x92B;

}  // namespace

const RecordLayout& BuildLayout() {
  return BuildProfile.Generation == DriverGeneration::Older ? kOlderLayout : kVersion6Layout;
}

// ---- SimCardBuilder ----

SimCardBuilder& SimCardBuilder::Ids(std::uint32_t vendorId, std::uint32_t deviceId) {
  spec_.vendorId = vendorId;
  spec_.deviceId = deviceId;
  return *this;
}
SimCardBuilder& SimCardBuilder::Location(std::uint32_t bus, std::uint32_t slot,
                                         std::uint32_t function) {
  spec_.bus = bus;
  spec_.slot = slot;
  spec_.function = function;
  return *this;
}
SimCardBuilder& SimCardBuilder::IoItem(std::uint32_t addr, std::uint32_t bytes) {
  spec_.items.push_back({kItemIo, addr, bytes});
  return *this;
}
SimCardBuilder& SimCardBuilder::MemItem(std::uint32_t physical, std::uint32_t bytes) {
  spec_.items.push_back({kItemMemory, physical, bytes});
  return *this;
}
SimCardBuilder& SimCardBuilder::IrqItem(std::uint32_t interrupt) {
  spec_.items.push_back({kItemInterrupt, interrupt, 0});
  return *this;
}
SimCardBuilder& SimCardBuilder::Bar(std::uint32_t index, std::uint32_t value) {
  if (index < 6) spec_.bars[index] = value;
  return *this;
}
SimCardBuilder& SimCardBuilder::Rom(std::uint32_t value) {
  spec_.rom = value;
  return *this;
}
SimCardBuilder& SimCardBuilder::RefuseRegistration() {
  spec_.refuseRegistration = true;
  return *this;
}

// ---- SimCard ----

SimCard::SimCard(SimCardSpec spec, const std::string& tracePath)
    : spec_(std::move(spec)), aux_(tracePath), mappings_(spec_.items.size()) {
  ioRegisters_.resize(spec_.items.size());
  for (std::size_t i = 0; i < spec_.items.size(); ++i) {
    if (spec_.items[i].kind != kItemIo) continue;
    ioRegisters_[i].assign(std::min(spec_.items[i].bytes, kMaxIoRegisters), 0);
  }
  auxItem_ = AuxItemOf(spec_);
}

// The chip answers at the addresses its base address registers hold; its AUX registers lie in
// its first active address space: the lowest register (BAR0 to BAR5, then the expansion ROM)
// that holds the address of one of its ranges, whatever the order of the driver's item list.
std::size_t SimCard::AuxItemOf(const SimCardSpec& spec) {
  std::uint32_t registers[7];
  std::copy(std::begin(spec.bars), std::end(spec.bars), registers);
  registers[6] = spec.rom;
  for (const std::uint32_t v : registers) {
    const bool io = (v & 1u) != 0;
    for (std::size_t i = 0; i < spec.items.size(); ++i) {
      const SimItem& item = spec.items[i];
      const bool matches = io ? item.kind == kItemIo && (v & ~0x3u) == (item.addr & 0xFFFFu)
                              : item.kind == kItemMemory && (v & ~0xFu) == item.addr;
      if (matches) return item.kind == kItemIo ? i : spec.items.size();
    }
  }
  return spec.items.size();  // none: no range carries the AUX registers
}

std::span<std::uint8_t> SimCard::Memory(std::size_t itemIndex) {
  if (itemIndex >= mappings_.size() || mappings_[itemIndex].block == nullptr) return {};
  return {static_cast<std::uint8_t*>(mappings_[itemIndex].block), mappings_[itemIndex].bytes};
}

std::span<const std::uint8_t> SimCard::IoRegisters(std::size_t itemIndex) const {
  if (itemIndex >= ioRegisters_.size()) return {};
  return ioRegisters_[itemIndex];
}

std::uint32_t SimCard::ConfigDword(std::uint32_t offset) const {
  switch (offset) {
    case 0x00: return (spec_.deviceId << 16) | (spec_.vendorId & 0xFFFFu);
    case 0x10: case 0x14: case 0x18: case 0x1C: case 0x20: case 0x24:
      return spec_.bars[(offset - 0x10) / 4];
    case 0x30: return spec_.rom;
    default: return 0;
  }
}

// ---- SimDriver ----

SimDriver::~SimDriver() {
  while (!claims_.empty()) ReleaseClaim(claims_.size() - 1);
}

wd::DeviceHandle SimDriver::Open(const char* path) {
  if (change_ && deviceOpens_ >= change_->afterOpens) {
    if (change_->present) present_ = *change_->present;
    if (change_->version) version_ = *change_->version;
    cardsGone_ = cardsGone_ || change_->cardsGone;
    change_.reset();
  }
  if (!present_ || path == nullptr || std::string(path) != layout_.devicePath) {
    return wd::kInvalidDeviceHandle;
  }
  const wd::DeviceHandle handle = nextHandle_++;
  openHandles_.push_back(handle);
  ++deviceOpens_;
  return handle;
}

void SimDriver::Close(wd::DeviceHandle handle) {
  auto it = std::find(openHandles_.begin(), openHandles_.end(), handle);
  if (it != openHandles_.end()) openHandles_.erase(it);
}

void SimDriver::Log(const SimCall& call) {
  callLog_[callCount_ % kCallLogSize] = call;
  ++callCount_;
}

std::vector<SimCall> SimDriver::Calls() const {
  std::vector<SimCall> calls;
  const std::uint64_t kept = std::min<std::uint64_t>(callCount_, kCallLogSize);
  for (std::uint64_t i = callCount_ - kept; i < callCount_; ++i) {
    calls.push_back(callLog_[i % kCallLogSize]);
  }
  return calls;
}

std::size_t SimDriver::CallsOf(std::uint32_t function) const {
  std::size_t n = 0;
  for (const SimCall& call : Calls()) n += call.function == function ? 1 : 0;
  return n;
}

std::vector<SimRegistration> SimDriver::Registrations() const {
  std::vector<SimRegistration> list;
  for (const Claim& claim : claims_) list.push_back(claim.info);
  return list;
}

bool SimDriver::Control(wd::DeviceHandle handle, std::uint32_t code, void* record,
                        std::uint32_t size, void* out, std::uint32_t outSize) {
  const std::uint32_t function = (code >> 2) & 0xFFFu;
  SimCall call{function, size, false, 0, 0, 0, 0};
  auto* r = static_cast<unsigned char*>(record);

  std::uint32_t expected = 0;
  if (function == kFnVersion) expected = layout_.versionSize;
  else if (function == layout_.scanFunction) expected = layout_.scanSize;
  else if (function == kFnCardInfo) expected = layout_.infoSize;
  else if (function == layout_.registerFunction || function == kFnUnregister) expected = layout_.registerSize;
  else if (function == kFnConfigDump) expected = layout_.dumpSize;
  else if (function == kFnTransfer) expected = layout_.transferSize;

  const bool handleOpen =
      std::find(openHandles_.begin(), openHandles_.end(), handle) != openHandles_.end();
  const bool codeOk = (code >> 16) == 0x9538u && (code & 3u) == 3u && expected != 0;
  const bool statusOk = layout_.statusBytes == 0 ? (out == nullptr && outSize == 0)
                                                 : (out != nullptr && outSize == layout_.statusBytes);
  if (!handleOpen || !codeOk || record == nullptr || size != expected || !statusOk) {
    if (function == kFnTransfer && record != nullptr && size == layout_.transferSize) {
      call.cmd = LoadU32(r, layout_.transferCmd);
      call.port = LoadU32(r, layout_.transferPort);
    }
    Log(call);
    return false;
  }
  call.accepted = true;
  if (function == kFnTransfer) {
    call.cmd = LoadU32(r, layout_.transferCmd);
    call.port = LoadU32(r, layout_.transferPort);
    call.bytes = LoadU32(r, layout_.transferBytes);
    call.autoinc = LoadU32(r, layout_.transferAutoinc);
  }
  Log(call);
  if (layout_.statusBytes != 0) StoreU32(out, 0, 0);

  if (function == kFnVersion) DoVersion(r);
  else if (function == layout_.scanFunction) DoScan(r);
  else if (function == kFnCardInfo) DoCardInfo(r);
  else if (function == layout_.registerFunction) DoRegister(r);
  else if (function == kFnUnregister) DoUnregister(r);
  else if (function == kFnConfigDump) DoConfigDump(r);
  else DoTransfer(r);
  return true;
}

void SimDriver::DoVersion(unsigned char* r) {
  StoreU32(r, layout_.versionDwVer, version_);
  char text[64];
  std::snprintf(text, sizeof text, "WinDriver V%u.%02u (simulated)", version_ / 100,
                version_ % 100);
  std::memset(r + layout_.versionCVer, 0, layout_.versionCVerBytes);
  std::memcpy(r + layout_.versionCVer, text,
              std::min<std::size_t>(std::strlen(text), layout_.versionCVerBytes - 1));
}

void SimDriver::DoScan(unsigned char* r) {
  const std::uint32_t vendor = LoadU32(r, layout_.scanVendorId);
  const std::uint32_t device = LoadU32(r, layout_.scanDeviceId);
  std::uint32_t found = 0;
  for (const auto& card : cards_) {
    if (cardsGone_) break;
    const SimCardSpec& spec = card->Spec();
    // A zero id matches any, as in the kernel driver.
    if ((vendor != 0 && vendor != spec.vendorId) || (device != 0 && device != spec.deviceId)) {
      continue;
    }
    if (found < layout_.scanCapacity) {
      unsigned char* id = r + layout_.scanCardId + layout_.idSize * found;
      StoreU32(id, 0, spec.vendorId);
      StoreU32(id, 4, spec.deviceId);
      unsigned char* slot = r + layout_.scanCardSlot + layout_.slotSize * found;
      StoreU32(slot, 0, *spec.bus);
      StoreU32(slot, 4, *spec.slot);
      StoreU32(slot, 8, *spec.function);
    }
    ++found;
  }
  StoreU32(r, layout_.scanDwCards,
           reportedCards_ ? *reportedCards_ : std::min(found, layout_.scanCapacity));
}

void SimDriver::WriteItem(unsigned char* item, const SimItem& spec) {
  std::memset(item, 0, layout_.itemSize);
  StoreU32(item, layout_.itemKind, spec.kind);
  if (spec.kind == kItemMemory) {
    StoreU32(item, layout_.memPhysical, spec.addr);
    StoreU32(item, layout_.memBytes, spec.bytes);
  } else if (spec.kind == kItemIo) {
    StoreU32(item, layout_.ioAddr, spec.addr);
    StoreU32(item, layout_.ioBytes, spec.bytes);
  } else {
    StoreU32(item, layout_.intInterrupt, spec.addr);
  }
}

void SimDriver::DoCardInfo(unsigned char* r) {
  unsigned char* slot = r + layout_.infoSlot;
  unsigned char* card = r + layout_.infoCard;
  const std::uint32_t bus = LoadU32(slot, 0), dev = LoadU32(slot, 4), fn = LoadU32(slot, 8);
  std::memset(card, 0, layout_.cardSize);
  for (const auto& c : cards_) {
    const SimCardSpec& spec = c->Spec();
    if (*spec.bus != bus || *spec.slot != dev || *spec.function != fn) continue;
    const std::size_t count = std::min<std::size_t>(spec.items.size(), layout_.cardItemCapacity);
    for (std::size_t i = 0; i < count; ++i) {
      WriteItem(card + layout_.cardItem + layout_.itemSize * i, spec.items[i]);
    }
    StoreU32(card, layout_.cardDwItems,
             reportedItems_ ? *reportedItems_ : static_cast<std::uint32_t>(count));
    return;
  }
}

void SimDriver::DoRegister(unsigned char* r) {
  unsigned char* card = r + layout_.registerCard;
  StoreU32(r, layout_.registerHCard, 0);
  // This driver knows no registration option: a record that asks for one is refused.
  if (LoadU32(r, layout_.registerOptions) != 0) return;
  // Only asked whether the card could be claimed: the answer is hCard 1 or 0, and nothing is
  // claimed or mapped.
  const bool checkOnly = LoadU32(r, layout_.registerCheckLockOnly) != 0;
  // Never read past the record, whatever dwItems says.
  const std::uint32_t dwItems = LoadU32(card, layout_.cardDwItems);
  const std::uint32_t items = std::min(dwItems, layout_.cardItemCapacity);

  // The claimed resources must all be one card's.
  std::optional<std::size_t> owner;
  std::vector<Range> ranges;
  std::vector<std::uint32_t> kinds;
  for (std::uint32_t i = 0; i < items; ++i) {
    const unsigned char* item = card + layout_.cardItem + layout_.itemSize * i;
    const std::uint32_t kind = LoadU32(item, layout_.itemKind);
    kinds.push_back(kind);
    if (kind != kItemMemory && kind != kItemIo) continue;
    const bool memory = kind == kItemMemory;
    const std::uint32_t addr = LoadU32(item, memory ? layout_.memPhysical : layout_.ioAddr);
    const std::uint32_t bytes = LoadU32(item, memory ? layout_.memBytes : layout_.ioBytes);
    std::optional<std::size_t> holder, itemIndex;
    for (std::size_t c = 0; c < cards_.size() && !holder; ++c) {
      const auto& specItems = cards_[c]->Spec().items;
      for (std::size_t k = 0; k < specItems.size(); ++k) {
        if (specItems[k].kind == kind && specItems[k].addr == addr && specItems[k].bytes == bytes) {
          holder = c;
          itemIndex = k;
          break;
        }
      }
    }
    if (!holder || (owner && *owner != *holder)) return;  // not a card's resources
    owner = holder;
    ranges.push_back({*holder, *itemIndex, memory, addr, bytes});
  }
  if (!owner) {
    if (checkOnly) {
      StoreU32(r, layout_.registerHCard, 1);
      return;
    }
    // Nothing to claim: the driver hands out a registration that holds no resources.
    const std::uint32_t hCard = nextCardHandle_++;
    StoreU32(r, layout_.registerHCard, hCard);
    claims_.push_back({SimRegistration{hCard, SimRegistration::kNoCard, std::move(kinds), dwItems}, {}});
    return;
  }
  SimCard& claimed = *cards_[*owner];
  if (claimed.spec_.refuseRegistration) return;
  for (const Claim& claim : claims_) {
    if (claim.info.card == *owner) return;  // already claimed
  }
  if (checkOnly) {
    StoreU32(r, layout_.registerHCard, 1);
    return;
  }

  // Map each memory range into the process and tell where.
  for (std::uint32_t i = 0; i < items; ++i) {
    unsigned char* item = card + layout_.cardItem + layout_.itemSize * i;
    if (LoadU32(item, layout_.itemKind) != kItemMemory) continue;
    const std::uint32_t phys = LoadU32(item, layout_.memPhysical);
    const std::uint32_t bytes = LoadU32(item, layout_.memBytes);
    StoreU32(item, layout_.memTrans, phys);
    StoreU32(item, layout_.memCpuPhysical, phys);
    StoreU32(item, layout_.memUserDirect, 0);
    for (const Range& range : ranges) {
      if (!range.memory || range.start != phys) continue;
      SimCard::Mapping& mapping = claimed.mappings_[range.item];
      if (mapping.block == nullptr && bytes != 0 && bytes <= kMaxMappedBytes) {
        mapping.block = addr32::Allocate(bytes);
        mapping.bytes = mapping.block != nullptr ? bytes : 0;
      }
      StoreU32(item, layout_.memUserDirect, addr32::ToWord(mapping.block));
      if (layout_.memBar != 0) StoreU32(item, layout_.memBar, static_cast<std::uint32_t>(range.item));
    }
  }
  const std::uint32_t hCard = nextCardHandle_++;
  StoreU32(r, layout_.registerHCard, hCard);
  claims_.push_back({SimRegistration{hCard, *owner, std::move(kinds), dwItems}, std::move(ranges)});
}

void SimDriver::ReleaseClaim(std::size_t index) {
  Claim& claim = claims_[index];
  for (const Range& range : claim.ranges) {
    if (!range.memory) continue;
    SimCard::Mapping& mapping = cards_[range.card]->mappings_[range.item];
    addr32::Free(mapping.block);
    mapping = {};
  }
  claims_.erase(claims_.begin() + static_cast<std::ptrdiff_t>(index));
}

void SimDriver::DoUnregister(unsigned char* r) {
  const std::uint32_t hCard = LoadU32(r, layout_.registerHCard);
  for (std::size_t i = 0; i < claims_.size(); ++i) {
    if (claims_[i].info.hCard == hCard) {
      ReleaseClaim(i);
      return;
    }
  }
}

void SimDriver::DoConfigDump(unsigned char* r) {
  const unsigned char* slot = r + layout_.dumpSlot;
  const std::uint32_t bus = LoadU32(slot, 0), dev = LoadU32(slot, 4), fn = LoadU32(slot, 8);
  const std::uint32_t buffer = LoadU32(r, layout_.dumpBuffer);
  const std::uint32_t offset = LoadU32(r, layout_.dumpOffset);
  const std::uint32_t bytes = LoadU32(r, layout_.dumpBytes);
  const bool isRead = LoadU32(r, layout_.dumpIsRead) != 0;
  StoreU32(r, layout_.dumpResult, 1);  // failure unless the read happens
  const SimCard* found = nullptr;
  for (const auto& c : cards_) {
    const SimCardSpec& spec = c->Spec();
    if (*spec.bus == bus && *spec.slot == dev && *spec.function == fn) found = c.get();
  }
  // Touch only a buffer the process really owns, and never more than configuration space holds.
  if (found == nullptr || !isRead || bytes > 256 || !addr32::IsLiveBlock(buffer, bytes)) return;
  auto* out = static_cast<std::uint8_t*>(addr32::FromWord(buffer));
  for (std::uint32_t i = 0; i < bytes; ++i) {
    const std::uint32_t at = offset + i;
    out[i] = at < 256 ? static_cast<std::uint8_t>(found->ConfigDword(at & ~3u) >> (8 * (at & 3u)))
                      : std::uint8_t{0xFF};
  }
  StoreU32(r, layout_.dumpResult, 0);
}

const SimDriver::Range* SimDriver::FindRange(bool memory, std::uint32_t address) const {
  for (const Claim& claim : claims_) {
    for (const Range& range : claim.ranges) {
      if (range.memory == memory && address >= range.start && address - range.start < range.bytes) {
        return &range;
      }
    }
  }
  return nullptr;
}

std::uint8_t* SimDriver::ByteAt(const Range& range, std::uint32_t address) {
  SimCard& card = *cards_[range.card];
  const std::uint32_t offset = address - range.start;
  if (range.memory) {
    SimCard::Mapping& mapping = card.mappings_[range.item];
    if (mapping.block == nullptr || offset >= mapping.bytes) return nullptr;
    return static_cast<std::uint8_t*>(mapping.block) + offset;
  }
  auto& registers = card.ioRegisters_[range.item];
  return offset < registers.size() ? registers.data() + offset : nullptr;
}

void SimDriver::DoTransfer(unsigned char* r) {
  const std::uint32_t cmd = LoadU32(r, layout_.transferCmd);
  const std::uint32_t port = LoadU32(r, layout_.transferPort);
  const std::uint32_t bytes = LoadU32(r, layout_.transferBytes);
  const bool autoinc = LoadU32(r, layout_.transferAutoinc) != 0;
  const std::uint32_t buffer = LoadU32(r, layout_.transferData);
  // This driver knows no transfer option: a record that asks for one transfers nothing.
  if (LoadU32(r, layout_.transferOptions) != 0) return;

  bool read = false, memory = false;
  std::uint32_t unit = 0;
  if (cmd >= 20 && cmd <= 25) {
    read = cmd <= 22;
    unit = 1u << ((cmd - 20) % 3);
  } else if (cmd >= 40 && cmd <= 45) {
    read = cmd <= 42;
    memory = true;
    unit = 1u << ((cmd - 40) % 3);
  } else {
    return;  // not a string transfer: nothing this card does
  }
  if (bytes == 0 || !addr32::IsLiveBlock(buffer, bytes)) return;
  auto* data = static_cast<std::uint8_t*>(addr32::FromWord(buffer));
  for (std::uint32_t k = 0; k < bytes; ++k) {
    const std::uint32_t address = port + (autoinc ? k : k % unit);
    const Range* range = FindRange(memory, address);
    std::uint8_t* cell = range != nullptr ? ByteAt(*range, address) : nullptr;
    if (cell == nullptr) {  // outside every claimed range: reads as all ones, writes are lost
      if (read) data[k] = 0xFF;
      continue;
    }
    if (read) {
      data[k] = *cell;
      continue;
    }
    *cell = data[k];
    SimCard& card = *cards_[range->card];
    if (!memory && range->item == card.auxItem_) card.aux_.OnRegisterWrite(address - range->start, data[k]);
  }
}

// ---- SimDriverBuilder ----

SimDriverBuilder& SimDriverBuilder::Absent() {
  absent_ = true;
  return *this;
}
SimDriverBuilder& SimDriverBuilder::Version(std::uint32_t version) {
  version_ = version;
  return *this;
}
SimDriverBuilder& SimDriverBuilder::Card(const SimCardSpec& card) {
  cards_.push_back(card);
  return *this;
}
SimDriverBuilder& SimDriverBuilder::Trace(std::string path) {
  trace_ = std::move(path);
  return *this;
}
SimDriverBuilder& SimDriverBuilder::ReportCards(std::uint32_t count) {
  reportedCards_ = count;
  return *this;
}
SimDriverBuilder& SimDriverBuilder::ReportItems(std::uint32_t count) {
  reportedItems_ = count;
  return *this;
}
SimDriverBuilder& SimDriverBuilder::Change(const SimChange& change) {
  change_ = change;
  return *this;
}

std::unique_ptr<SimDriver> SimDriverBuilder::Build() const {
  std::unique_ptr<SimDriver> driver(new SimDriver());
  driver->present_ = !absent_;
  driver->version_ = version_ ? *version_ : BuildProfile.MinDriverVersion;
  driver->reportedCards_ = reportedCards_;
  driver->reportedItems_ = reportedItems_;
  driver->change_ = change_;
  std::uint32_t nextSlot = 8;
  for (SimCardSpec spec : cards_) {
    if (!spec.bus) spec.bus = 0;
    if (!spec.slot) spec.slot = nextSlot++;
    if (!spec.function) spec.function = 0;
    driver->cards_.push_back(std::make_unique<SimCard>(std::move(spec), trace_));
  }
  return driver;
}

// ---- ScopedActiveDriver ----

ScopedActiveDriver::ScopedActiveDriver(std::unique_ptr<SimDriver> driver)
    : driver_(std::move(driver)),
      previous_(wd::SetActiveDriver(driver_.get())),
      previousError_(wd::DriverSelectionError()) {
  wd::SetDriverSelectionError({});
}

ScopedActiveDriver::~ScopedActiveDriver() {
  wd::SetActiveDriver(previous_);
  wd::SetDriverSelectionError(previousError_);
}

}  // namespace skyfon::sim
