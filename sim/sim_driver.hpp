// The simulated driver: a virtual PCI bus of virtual TIGER320 cards behind the driver boundary.
// It answers every operation the way the kernel driver does, reading and writing the records at
// the kit's byte offsets (sim/record_layout.hpp) of this build's generation.
//
//   auto driver = SimDriverBuilder().Version(800)
//                     .Card(SimCardBuilder().IoItem(0xC000, 256).Bar(0, 0xC001).IrqItem(11))
//                     .Build();
//   ScopedActiveDriver active(std::move(driver));   // the kernel interface now talks to it
//
// Bytes written by port transfers into the range of a card's first active address space (the
// lowest base address register that holds one of its ranges) go to that card's AuxBus at their
// offset in the range. A registration with fCheckLockOnly set only answers whether the card could
// be claimed (hCard 1 or 0) and claims and maps nothing; this driver knows no registration or
// transfer option, and refuses a record whose dwOptions asks for one. Memory ranges are mapped into the process at registration (below 4 GiB)
// and written directly by the program: the simulated card sees nothing of those writes, the test
// reads them through SimCard::Memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hw/driver_device.hpp"
#include "sim/aux_bus.hpp"
#include "sim/record_layout.hpp"

namespace skyfon::sim {

// The record layout this build's driver generation uses.
const RecordLayout& BuildLayout();

struct SimItem {
  std::uint32_t kind;   // wd item kind: 1 interrupt, 2 memory, 3 I/O
  std::uint32_t addr;   // I/O address, physical memory address or interrupt number
  std::uint32_t bytes;  // range size (0 for an interrupt)
};

struct SimCardSpec {
  std::uint32_t vendorId = 0xE159;
  std::uint32_t deviceId = 0x0001;
  std::optional<std::uint32_t> bus, slot, function;  // unset: placed by SimDriverBuilder
  std::vector<SimItem> items;
  std::uint32_t bars[6] = {0, 0, 0, 0, 0, 0};
  std::uint32_t rom = 0;
  bool refuseRegistration = false;
};

class SimCardBuilder {
 public:
  SimCardBuilder& Ids(std::uint32_t vendorId, std::uint32_t deviceId);
  SimCardBuilder& Location(std::uint32_t bus, std::uint32_t slot, std::uint32_t function);
  SimCardBuilder& IoItem(std::uint32_t addr, std::uint32_t bytes);
  SimCardBuilder& MemItem(std::uint32_t physical, std::uint32_t bytes);
  SimCardBuilder& IrqItem(std::uint32_t interrupt);
  // Base address register 0..5 as configuration space reads it (an index outside is ignored).
  SimCardBuilder& Bar(std::uint32_t index, std::uint32_t value);
  SimCardBuilder& Rom(std::uint32_t value);
  // The driver refuses to claim this card: the registration's hCard stays 0.
  SimCardBuilder& RefuseRegistration();
  const SimCardSpec& Build() const { return spec_; }

 private:
  SimCardSpec spec_;
};

// One control call as the driver saw it.
struct SimCall {
  std::uint32_t function;
  std::uint32_t size;
  bool accepted;  // false: refused (closed handle, unknown code, wrong size or status buffer)
  // WD_Transfer only:
  std::uint32_t cmd, port, bytes, autoinc;
};

struct SimRegistration {
  static constexpr std::size_t kNoCard = ~std::size_t{0};
  std::uint32_t hCard;
  std::size_t card;                     // index of the claimed card on the bus (kNoCard: none)
  std::vector<std::uint32_t> itemKinds;  // kind of each item as the registration named it
  std::uint32_t dwItems;                 // the item count the record gave, as it gave it
};

// How the driver changes while the program uses it (a driver replaced, a card pulled): applied
// once the device has been opened afterOpens times, before the next open.
struct SimChange {
  std::uint32_t afterOpens = 0;
  std::optional<bool> present;      // the device is there (false: every later open fails)
  std::optional<std::uint32_t> version;
  bool cardsGone = false;           // every later scan finds nothing
};

class SimDriver;

// A virtual TIGER320 card.
class SimCard {
 public:
  SimCard(SimCardSpec spec, const std::string& tracePath);
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  const SimCardSpec& Spec() const { return spec_; }
  AuxBus& Aux() { return aux_; }
  // The bytes of memory item itemIndex as mapped into the process while the card is registered;
  // empty when not mapped (not registered, not a memory item, size 0 or too large to map).
  std::span<std::uint8_t> Memory(std::size_t itemIndex);
  // The register bytes of I/O item itemIndex (empty for other items).
  std::span<const std::uint8_t> IoRegisters(std::size_t itemIndex) const;
  // The card's 256-byte PCI configuration space (ids, base registers, expansion ROM).
  std::uint32_t ConfigDword(std::uint32_t offset) const;

 private:
  friend class SimDriver;
  struct Mapping {
    void* block = nullptr;
    std::uint32_t bytes = 0;
  };
  SimCardSpec spec_;
  AuxBus aux_;
  std::vector<std::vector<std::uint8_t>> ioRegisters_;  // per item
  static std::size_t AuxItemOf(const SimCardSpec& spec);

  std::vector<Mapping> mappings_;                       // per item, while registered
  std::size_t auxItem_;  // the I/O item of the first active address space: the AUX registers
};

class SimDriver final : public wd::DriverDevice {
 public:
  // Memory items larger than this are not mapped (dwUserDirectAddr stays 0).
  static constexpr std::uint32_t kMaxMappedBytes = 1u << 20;

  ~SimDriver() override;
  SimDriver(const SimDriver&) = delete;
  SimDriver& operator=(const SimDriver&) = delete;

  wd::DeviceHandle Open(const char* path) override;
  void Close(wd::DeviceHandle handle) override;
  bool Control(wd::DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size,
               void* out, std::uint32_t outSize) override;

  std::size_t CardCount() const { return cards_.size(); }
  SimCard& Card(std::size_t index) { return *cards_.at(index); }

  // What is open right now: device handles and registrations.
  std::size_t OpenHandles() const { return openHandles_.size(); }
  std::size_t LiveRegistrations() const { return claims_.size(); }
  std::vector<SimRegistration> Registrations() const;
  std::uint64_t DeviceOpens() const { return deviceOpens_; }

  // The control calls so far, oldest first (the most recent kCallLogSize are kept).
  static constexpr std::size_t kCallLogSize = 16384;
  std::vector<SimCall> Calls() const;
  std::uint64_t CallCount() const { return callCount_; }
  // Calls of one function among the kept ones.
  std::size_t CallsOf(std::uint32_t function) const;
  void ClearCalls() { callCount_ = 0; }

 private:
  friend class SimDriverBuilder;
  SimDriver() = default;

  struct Range {
    std::size_t card, item;
    bool memory;
    std::uint32_t start, bytes;
  };
  struct Claim {
    SimRegistration info;
    std::vector<Range> ranges;
  };

  void Log(const SimCall& call);
  void DoVersion(unsigned char* r);
  void DoScan(unsigned char* r);
  void DoCardInfo(unsigned char* r);
  void DoRegister(unsigned char* r);
  void DoUnregister(unsigned char* r);
  void DoConfigDump(unsigned char* r);
  void DoTransfer(unsigned char* r);
  void WriteItem(unsigned char* item, const SimItem& spec);
  void ReleaseClaim(std::size_t index);
  const Range* FindRange(bool memory, std::uint32_t address) const;
  std::uint8_t* ByteAt(const Range& range, std::uint32_t address);

  const RecordLayout& layout_ = BuildLayout();
  std::optional<SimChange> change_;
  bool cardsGone_ = false;
  bool present_ = true;
  std::uint32_t version_ = 0;
  std::optional<std::uint32_t> reportedCards_, reportedItems_;
  std::vector<std::unique_ptr<SimCard>> cards_;
  std::vector<wd::DeviceHandle> openHandles_;
  wd::DeviceHandle nextHandle_ = 0x100;
  std::uint32_t nextCardHandle_ = 0x5C00;
  std::vector<Claim> claims_;
  std::vector<SimCall> callLog_ = std::vector<SimCall>(kCallLogSize);
  std::uint64_t callCount_ = 0;
  std::uint64_t deviceOpens_ = 0;
};

class SimDriverBuilder {
 public:
  // No driver device: every open fails.
  SimDriverBuilder& Absent();
  // dwVer the driver reports (default: the build's minimum).
  SimDriverBuilder& Version(std::uint32_t version);
  SimDriverBuilder& Card(const SimCardSpec& card);
  SimDriverBuilder& Card(const SimCardBuilder& card) { return Card(card.Build()); }
  // File the cards' AUX buses append their trace to (empty: none).
  SimDriverBuilder& Trace(std::string path);
  // A driver that answers oddly: the scan reports this dwCards / the card info this dwItems,
  // whatever the record has room for.
  SimDriverBuilder& ReportCards(std::uint32_t count);
  SimDriverBuilder& ReportItems(std::uint32_t count);
  // The driver changes between two steps of the program's use of it.
  SimDriverBuilder& Change(const SimChange& change);
  std::unique_ptr<SimDriver> Build() const;

 private:
  bool absent_ = false;
  std::optional<std::uint32_t> version_;
  std::vector<SimCardSpec> cards_;
  std::string trace_;
  std::optional<std::uint32_t> reportedCards_, reportedItems_;
  std::optional<SimChange> change_;
};

// Makes a driver the active one while it lives (and clears any start-up selection error);
// restores what was there before.
class ScopedActiveDriver {
 public:
  explicit ScopedActiveDriver(std::unique_ptr<SimDriver> driver);
  ~ScopedActiveDriver();
  ScopedActiveDriver(const ScopedActiveDriver&) = delete;
  ScopedActiveDriver& operator=(const ScopedActiveDriver&) = delete;

  SimDriver& operator*() const { return *driver_; }
  SimDriver* operator->() const { return driver_.get(); }
  SimDriver* get() const { return driver_.get(); }

 private:
  std::unique_ptr<SimDriver> driver_;
  wd::DriverDevice* previous_;
  std::string previousError_;
};

}  // namespace skyfon::sim
