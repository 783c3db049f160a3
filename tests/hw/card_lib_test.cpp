// The card library on the simulated driver: counting and opening cards, every failure and what it
// gives back, placing items in address spaces, transfers, direct writes, and a driver that answers
// oddly.
#include "hw/tiger320_lib.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "hw/addr32.hpp"
#include "sim/sim_driver.hpp"

namespace skyfon {
namespace {

using sim::ScopedActiveDriver;
using sim::SimCardBuilder;
using sim::SimDriverBuilder;

constexpr std::uint32_t kVendor = 0xE159;
constexpr std::uint32_t kDevice = 0x0001;
constexpr std::uint32_t kFnTransfer = 0x903;
constexpr std::uint32_t kFnConfigDump = 0x91A;
constexpr std::uint32_t kFnUnregister = 0x92B;

SimCardBuilder IoCard() { return SimCardBuilder().IoItem(0xC000, 256).Bar(0, 0xC001).IrqItem(11); }
SimCardBuilder MemCard(std::uint32_t bytes = 4096) {
  return SimCardBuilder().MemItem(0xFEBF0000, bytes).Bar(0, 0xFEBF0000).IrqItem(11);
}

// Nothing of the card survives: no registration, no open device, no card handle block.
void ExpectNothingHeld(const sim::SimDriver& driver, std::size_t blocksBefore) {
  EXPECT_EQ(driver.LiveRegistrations(), 0u);
  EXPECT_EQ(driver.OpenHandles(), 0u);
  EXPECT_EQ(addr32::LiveBlocks(), blocksBefore);
}

TEST(SizeMask, SmallestPowerOfTwoAtLeastTheSizeLessOne) {
  struct Case {
    std::uint32_t size, mask;
  } const cases[] = {{256, 0xFF},   {100, 0x7F},      {2, 0x1},           {1, 0},
                     {0, 0},        {3, 0x3},         {4096, 0xFFF},      {4097, 0x1FFF},
                     {0x80000000u, 0x7FFFFFFF}, {0xFFFFFFFFu, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(SizeMaskFor(c.size), c.mask);
  }
}

// Each failure text from its own condition, directly through the library.
TEST(CardLibrary, EachFailureSetsItsTextAndGivesEverythingBack) {
  struct Case {
    const char* name;
    SimDriverBuilder driver;
    std::uint32_t cardIndex;
    std::uint32_t expectedCount;
    const char* countError;  // CardLibError after CountCards ("" when it found cards)
    const char* openError;
  };
  const Case cases[] = {
      {"driver absent", SimDriverBuilder().Absent().Card(IoCard()), 0, 0,
       "Failed opening WinDriver device", "Failed opening WinDriver device"},
      {"driver too old", SimDriverBuilder().Version(BuildProfile.MinDriverVersion - 1).Card(IoCard()),
       0, 0, "Incorrect WinDriver version", "Incorrect WinDriver version"},
      {"no card", SimDriverBuilder().Card(IoCard().Ids(0x8086, 0x1234)), 0, 0, "no cards found",
       "Could not find PCI card"},
      {"index beyond the cards", SimDriverBuilder().Card(IoCard()), 1, 1, "",
       "Card out of range of available cards"},
      {"claim refused", SimDriverBuilder().Card(IoCard().RefuseRegistration()), 0, 1, "",
       "Failed locking device"},
      {"no item matches", SimDriverBuilder().Card(IoCard().Bar(0, 0xE001)), 0, 1, "",
       "Card does not have all items expected for TIGER320"},
      {"only an interrupt", SimDriverBuilder().Card(SimCardBuilder().IrqItem(5).Bar(0, 0xC001)), 0, 1,
       "", "Card does not have all items expected for TIGER320"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedActiveDriver driver(c.driver.Build());
    const std::size_t blocks = addr32::LiveBlocks();

    EXPECT_EQ(CountCards(kVendor, kDevice), c.expectedCount);
    EXPECT_EQ(CardLibError, c.countError);
    ExpectNothingHeld(*driver, blocks);

    CardHandle* handle = reinterpret_cast<CardHandle*>(&driver);  // must be reset to null
    EXPECT_FALSE(OpenCard(handle, kVendor, kDevice, c.cardIndex));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(CardLibError, c.openError);
    ExpectNothingHeld(*driver, blocks);
  }
}

TEST(CardLibrary, UnplacedItemsUndoTheRegistrationBeforeClosingTheDevice) {
  ScopedActiveDriver driver(SimDriverBuilder().Card(IoCard().Bar(0, 0xE001)).Build());
  CardHandle* handle = nullptr;
  ASSERT_FALSE(OpenCard(handle, kVendor, kDevice, 0));
  const std::vector<sim::SimCall> calls = driver->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, kFnUnregister);
  EXPECT_TRUE(calls.back().accepted) << "unregistered while the device was still open";
  EXPECT_EQ(driver->LiveRegistrations(), 0u);
}

TEST(CardLibrary, OpenAndCloseGiveBackRegistrationThenDevice) {
  ScopedActiveDriver driver(SimDriverBuilder().Card(IoCard()).Build());
  const std::size_t blocks = addr32::LiveBlocks();
  CardHandle* handle = nullptr;
  ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(CardLibError, "");
  EXPECT_EQ(driver->LiveRegistrations(), 1u);
  EXPECT_EQ(driver->OpenHandles(), 1u);
  EXPECT_EQ(handle->pciSlot.dwSlot, *driver->Card(0).Spec().slot);

  CloseCard(handle);
  EXPECT_EQ(driver->Calls().back().function, kFnUnregister);
  EXPECT_TRUE(driver->Calls().back().accepted);
  ExpectNothingHeld(*driver, blocks);
  CloseCard(nullptr);  // harmless
}

TEST(CardLibrary, InterruptItemsAreRegisteredAsNone) {
  ScopedActiveDriver driver(SimDriverBuilder().Card(SimCardBuilder().IrqItem(11).IoItem(0xC000, 256)
                                                        .IrqItem(5).Bar(0, 0xC001)).Build());
  CardHandle* handle = nullptr;
  ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
  ASSERT_EQ(driver->Registrations().size(), 1u);
  EXPECT_EQ(driver->Registrations()[0].itemKinds,
            (std::vector<std::uint32_t>{wd::ITEM_NONE, wd::ITEM_IO, wd::ITEM_NONE}));
  EXPECT_EQ(handle->addressSpaces[0].itemIndex, 1u);
  CloseCard(handle);
}

TEST(CardLibrary, OpensTheCardAtTheIndexInScanOrder) {
  ScopedActiveDriver driver(SimDriverBuilder()
                                .Card(IoCard().Location(0, 12, 0))
                                .Card(IoCard().Ids(0x8086, 0x1234).Location(0, 3, 0))
                                .Card(SimCardBuilder().IoItem(0xD000, 64).Bar(0, 0xD001).Location(1, 2, 0))
                                .Build());
  EXPECT_EQ(CountCards(kVendor, kDevice), 2u);
  CardHandle* second = nullptr;
  ASSERT_TRUE(OpenCard(second, kVendor, kDevice, 1)) << CardLibError;
  EXPECT_EQ(second->pciSlot.dwBus, 1u);
  EXPECT_EQ(second->registration.Card.Item[0].I.IO.dwAddr, 0xD000u);
  EXPECT_EQ(driver->Registrations()[0].card, 2u);
  CloseCard(second);
}

TEST(CardLibrary, ReadsConfigurationDwords) {
  ScopedActiveDriver driver(
      SimDriverBuilder().Card(IoCard().Bar(3, 0xFEB00008).Rom(0xFFF00000)).Build());
  CardHandle* handle = nullptr;
  ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
  EXPECT_EQ(ReadConfigDword(handle, 0x00), 0x0001E159u);
  EXPECT_EQ(ReadConfigDword(handle, 0x10), 0xC001u);
  EXPECT_EQ(ReadConfigDword(handle, 0x1C), 0xFEB00008u);
  EXPECT_EQ(ReadConfigDword(handle, 0x30), 0xFFF00000u);
  // A read the driver does not answer (no card at that slot) yields all ones, which matches no item.
  handle->pciSlot.dwSlot += 1;
  EXPECT_EQ(ReadConfigDword(handle, 0x10), 0xFFFFFFFFu);
  EXPECT_FALSE(DetectAddressSpaces(handle));
  EXPECT_EQ(ReadConfigDword(nullptr, 0x10), 0xFFFFFFFFu);
  CloseCard(handle);
}

// Placing items in address spaces.
struct SlotWant {
  std::uint32_t slot, item, mask;
  bool memory;
};
struct DetectCase {
  const char* name;
  SimCardBuilder card;
  std::vector<SlotWant> placed;  // every active slot; empty: the open fails
  std::optional<std::size_t> configReads;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class Detection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detection, PlacesEachItemInTheFirstMatchingFreeSlot) {
  const DetectCase& c = GetParam();
  ScopedActiveDriver driver(SimDriverBuilder().Card(c.card).Build());
  CardHandle* handle = nullptr;
  const bool opened = OpenCard(handle, kVendor, kDevice, 0);
  if (c.placed.empty()) {
    EXPECT_FALSE(opened);
    EXPECT_EQ(CardLibError, "Card does not have all items expected for TIGER320");
    EXPECT_EQ(driver->LiveRegistrations(), 0u);
    return;
  }
  ASSERT_TRUE(opened) << CardLibError;
  std::vector<bool> wanted(kAddressSpaceSlots, false);
  for (const SlotWant& w : c.placed) {
    SCOPED_TRACE(w.slot);
    wanted[w.slot] = true;
    const AddressSpaceSlot& s = handle->addressSpaces[w.slot];
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.itemIndex, w.item);
    EXPECT_EQ(s.sizeMask, w.mask);
    EXPECT_EQ(s.isMemory, w.memory);
  }
  for (std::uint32_t slot = 0; slot < kAddressSpaceSlots; ++slot) {
    EXPECT_EQ(IsAddressSpaceActive(handle, slot), wanted[slot]) << "slot " << slot;
  }
  EXPECT_FALSE(IsAddressSpaceActive(handle, 7));
  if (c.configReads) {
    EXPECT_EQ(driver->CallsOf(kFnConfigDump), *c.configReads);
  }
  CloseCard(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Detection,
    ::testing::Values(
        DetectCase{"io item in an I/O register", SimCardBuilder().IoItem(0xC00, 256).Bar(0, 0xC01),
                   {{0, 0, 0xFF, false}}, 1},
        DetectCase{"io address compared by its low 16 bits",
                   SimCardBuilder().IoItem(0x1C000, 100).Bar(0, 0xC001), {{0, 0, 0x7F, false}}, {}},
        DetectCase{"io register with bit 1 set", SimCardBuilder().IoItem(0xC000, 2).Bar(1, 0xC003),
                   {{1, 0, 0x1, false}}, {}},
        DetectCase{"prefetchable memory register",
                   SimCardBuilder().MemItem(0xFEBF0000, 4096).Bar(0, 0xFEBF0008),
                   {{0, 0, 0xFFF, true}}, {}},
        DetectCase{"memory register with its three upper flag bits",
                   SimCardBuilder().MemItem(0xFEBF0000, 1).Bar(2, 0xFEBF000E), {{2, 0, 0, true}}, {}},
        DetectCase{"I/O register never takes a memory item",
                   SimCardBuilder().MemItem(0xC000, 256).Bar(0, 0xC001), {}, {}},
        DetectCase{"memory register never takes an I/O item",
                   SimCardBuilder().IoItem(0xC000, 256).Bar(0, 0xC000), {}, {}},
        DetectCase{"kinds sorted to their own registers",
                   SimCardBuilder().MemItem(0xC000, 16).IoItem(0xC000, 256).Bar(0, 0xC001).Bar(1, 0xC000),
                   {{0, 1, 0xFF, false}, {1, 0, 0xF, true}}, {}},
        DetectCase{"a taken slot is not read again",
                   SimCardBuilder().IoItem(0xC000, 256).IoItem(0xC000, 16).Bar(0, 0xC001).Bar(1, 0xC001),
                   {{0, 0, 0xFF, false}, {1, 1, 0xF, false}}, 2},
        DetectCase{"unmatched item placed nowhere",
                   SimCardBuilder().IoItem(0xC000, 256).MemItem(0xFEBF0000, 256).Bar(0, 0xE001).Bar(1, 0xFEBF0000),
                   {{1, 1, 0xFF, true}}, {}},
        DetectCase{"expansion ROM slot", SimCardBuilder().MemItem(0xFFF00000, 0x10000).Rom(0xFFF00000),
                   {{6, 0, 0xFFFF, true}}, 7},
        DetectCase{"interrupt items are passed over",
                   SimCardBuilder().IrqItem(11).IoItem(0xC000, 256).Bar(4, 0xC001),
                   {{4, 1, 0xFF, false}}, 5},
        DetectCase{"nothing matches", SimCardBuilder().IoItem(0xC000, 256).Bar(0, 0xD001).Bar(1, 0xC000),
                   {}, {}}),
    [](const ::testing::TestParamInfo<DetectCase>& p) {
      std::string name = p.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Transfers: the command from direction, unit and kind; the address; what reaches the card.
TEST(CardLibrary, TransferBlockCommandsAddressesAndData) {
  ScopedActiveDriver driver(SimDriverBuilder()
                                .Card(SimCardBuilder().IoItem(0xC000, 256).MemItem(0xFEBF0000, 256)
                                          .Bar(0, 0xC001).Bar(1, 0xFEBF0000))
                                .Build());
  CardHandle* handle = nullptr;
  ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
  struct Case {
    std::uint32_t slot;
    bool read;
    std::uint32_t unit, cmd, port;
  } const cases[] = {
      {0, true, 0, 20, 0xC010},  {0, true, 1, 21, 0xC010},  {0, true, 2, 22, 0xC010},
      {0, false, 0, 23, 0xC010}, {0, false, 1, 24, 0xC010}, {0, false, 2, 25, 0xC010},
      {1, true, 0, 40, 0xFEBF0010},  {1, true, 1, 41, 0xFEBF0010},  {1, true, 2, 42, 0xFEBF0010},
      {1, false, 0, 43, 0xFEBF0010}, {1, false, 1, 44, 0xFEBF0010}, {1, false, 2, 45, 0xFEBF0010},
      {0, false, 3, 0, 0xC010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " read " << c.read << " unit " << c.unit);
    std::uint8_t buffer[4] = {0x11, 0x22, 0x33, 0x44};
    driver->ClearCalls();
    TransferBlock(handle, c.slot, 0x10, c.read, buffer, 4, c.unit);
    const std::vector<sim::SimCall> calls = driver->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, kFnTransfer);
    EXPECT_TRUE(calls[0].accepted);
    EXPECT_EQ(calls[0].cmd, c.cmd);
    EXPECT_EQ(calls[0].port, c.port);
    EXPECT_EQ(calls[0].bytes, 4u);
    EXPECT_EQ(calls[0].autoinc, 1u);
  }
  // The data itself travels (the buffer lives on the stack, beyond 32-bit reach on a 64-bit host).
  std::uint8_t out[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  TransferBlock(handle, 0, 0x20, false, out, 4, 0);
  EXPECT_EQ(driver->Card(0).IoRegisters(0)[0x21], 0xB2);
  std::uint8_t in[4] = {};
  TransferBlock(handle, 0, 0x20, true, in, 4, 0);
  EXPECT_EQ(in[3], 0xD4);
  // Larger than the handle's own bounce buffer.
  std::vector<std::uint8_t> big(200, 0x5A);
  TransferBlock(handle, 1, 0, false, big.data(), 200, 0);
  EXPECT_EQ(driver->Card(0).Memory(1)[199], 0x5A);

  driver->ClearCalls();
  TransferBlock(handle, 2, 0, false, out, 1, 0);  // inactive slot
  TransferBlock(handle, 9, 0, false, out, 1, 0);  // no such slot
  EXPECT_EQ(driver->CallCount(), 0u);
  CloseCard(handle);
}

TEST(CardLibrary, WriteCardByteStoresOnMemoryAndTransfersOnIo) {
  ScopedActiveDriver driver(SimDriverBuilder()
                                .Card(SimCardBuilder().IoItem(0xC000, 256).MemItem(0xFEBF0000, 100)
                                          .Bar(0, 0xC001).Bar(1, 0xFEBF0000))
                                .Build());
  CardHandle* handle = nullptr;
  ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
  driver->ClearCalls();

  WriteCardByte(handle, 1, 3, 0x5A);
  WriteCardByte(handle, 1, 99, 0x77);
  EXPECT_EQ(driver->CallCount(), 0u) << "a memory write is a plain store";
  ASSERT_EQ(driver->Card(0).Memory(1).size(), 100u);
  EXPECT_EQ(driver->Card(0).Memory(1)[3], 0x5A);
  EXPECT_EQ(driver->Card(0).Memory(1)[99], 0x77);
  // Past the item's size (still inside its size mask 0x7F, and inside the mapped page): nothing.
  WriteCardByte(handle, 1, 100, 0xEE);
  WriteCardByte(handle, 1, 0x7F, 0xEE);
  WriteCardByte(handle, 1, 0xFFFFFFFF, 0xEE);
  const auto* page = driver->Card(0).Memory(1).data();
  for (std::size_t i = 100; i < 128; ++i) EXPECT_EQ(page[i], 0) << i;

  WriteCardByte(handle, 0, 3, 0xAB);
  const std::vector<sim::SimCall> calls = driver->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cmd, wd::WP_SBYTE);
  EXPECT_EQ(calls[0].port, 0xC003u);
  EXPECT_EQ(calls[0].bytes, 1u);
  EXPECT_EQ(calls[0].autoinc, 1u);
  EXPECT_EQ(driver->Card(0).IoRegisters(0)[3], 0xAB);

  driver->ClearCalls();
  WriteCardByte(handle, 5, 3, 0xAB);  // inactive
  WriteCardByte(nullptr, 0, 3, 0xAB);
  EXPECT_EQ(driver->CallCount(), 0u);
  CloseCard(handle);
}

// A driver that answers oddly never makes the library read or write outside a record or mapping.
TEST(CardLibrary, OddDriverAnswersAreClampedToTheRecords) {
  const std::uint32_t capacity = BuildProfile.Year == 2005 ? 30 : 100;
  {
    SCOPED_TRACE("more cards than the scan record holds");
    ScopedActiveDriver driver(SimDriverBuilder().Card(IoCard()).ReportCards(0xFFFFFFFF).Build());
    EXPECT_EQ(CountCards(kVendor, kDevice), capacity);
    CardHandle* handle = nullptr;
    ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
    CloseCard(handle);
    // An index within the record but past the real cards names an empty slot: a clean failure.
    EXPECT_FALSE(OpenCard(handle, kVendor, kDevice, capacity - 1));
    EXPECT_EQ(CardLibError, "Card does not have all items expected for TIGER320");
    EXPECT_FALSE(OpenCard(handle, kVendor, kDevice, capacity));
    EXPECT_EQ(CardLibError, "Card out of range of available cards");
    EXPECT_EQ(driver->OpenHandles(), 0u);
  }
  {
    SCOPED_TRACE("more items than the card record holds");
    ScopedActiveDriver driver(SimDriverBuilder().Card(IoCard()).ReportItems(1000).Build());
    CardHandle* handle = nullptr;
    ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
    EXPECT_EQ(handle->registration.Card.dwItems, wd::WD_CARD_ITEMS);
    ASSERT_EQ(driver->Registrations().size(), 1u);
    EXPECT_EQ(driver->Registrations()[0].dwItems, wd::WD_CARD_ITEMS) << "registered as clamped";
    EXPECT_TRUE(IsAddressSpaceActive(handle, 0));
    CloseCard(handle);
    EXPECT_EQ(driver->LiveRegistrations(), 0u);
  }
  for (std::uint32_t size : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "memory item of size " << size);
    ScopedActiveDriver driver(SimDriverBuilder().Card(MemCard(size)).Build());
    CardHandle* handle = nullptr;
    ASSERT_TRUE(OpenCard(handle, kVendor, kDevice, 0)) << CardLibError;
    EXPECT_EQ(handle->addressSpaces[0].sizeMask, SizeMaskFor(size));
    EXPECT_TRUE(driver->Card(0).Memory(0).empty()) << "not mapped";
    WriteCardByte(handle, 0, 3, 0x42);  // must not store through a zero address
    WriteCardByte(handle, 0, 0x7FFFFFF0u, 0x42);
    CloseCard(handle);
  }
}

}  // namespace
}  // namespace skyfon
