// The driver records as the 32-bit Windows compiler lays them out: each field, set through the
// declarations, must land at the byte offset the kernel driver reads it from, little-endian, and
// touch no other byte. Both generations are checked in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "hw/addr32.hpp"
#include "hw/wd_records.hpp"

namespace skyfon::wd {
namespace {

// The Windows programs are 32-bit x86. A 64-bit build of these suites is only the test vehicle of
// the Windows code where 32-bit programs cannot run: the records are fixed-width words either way.
static_assert(sizeof(void*) == 4 || SKYFON_WINDOWS_TEST_VEHICLE,
              "the Windows programs are 32-bit x86");

struct FieldCase {
  const char* name;
  std::size_t recordSize;  // the record's size as the driver expects it
  std::size_t declaredSize;
  std::size_t offset;
  std::size_t width;
  void (*set)(void* record, std::uint32_t value);
};

// One row: namespace, record, field path inside it, driver offset, width in bytes.
#define SKYFON_FIELD(NS, REC, SIZE, PATH, OFFSET, WIDTH)                                        \
  FieldCase {                                                                                  \
    #NS "::" #REC "." #PATH, SIZE, sizeof(NS::REC), OFFSET, WIDTH,                             \
        [](void* r, std::uint32_t v) {                                                         \
          using Field = std::remove_reference_t<decltype(static_cast<NS::REC*>(r)->PATH)>;      \
          static_cast<NS::REC*>(r)->PATH = static_cast<Field>(v);                              \
        }                                                                                      \
  }

const std::vector<FieldCase>& Cases() {
  static const std::vector<FieldCase> cases = {
      // Shared records.
      SKYFON_FIELD(wd, WD_PCI_SLOT, 12, dwBus, 0, 4),
      SKYFON_FIELD(wd, WD_PCI_SLOT, 12, dwFunction, 8, 4),
      SKYFON_FIELD(wd, WD_PCI_ID, 8, dwDeviceId, 4, 4),
      SKYFON_FIELD(wd, WD_PCI_CONFIG_DUMP, 32, pciSlot.dwSlot, 4, 4),
      SKYFON_FIELD(wd, WD_PCI_CONFIG_DUMP, 32, pBuffer, 12, 4),
      SKYFON_FIELD(wd, WD_PCI_CONFIG_DUMP, 32, dwOffset, 16, 4),
      SKYFON_FIELD(wd, WD_PCI_CONFIG_DUMP, 32, dwBytes, 20, 4),
      SKYFON_FIELD(wd, WD_PCI_CONFIG_DUMP, 32, fIsRead, 24, 4),
      SKYFON_FIELD(wd, WD_PCI_CONFIG_DUMP, 32, dwResult, 28, 4),

      // Older generation.
      SKYFON_FIELD(gen2005, WD_VERSION, 104, dwVer, 0, 4),
      SKYFON_FIELD(gen2005, WD_VERSION, 104, cVer[0], 4, 1),
      SKYFON_FIELD(gen2005, WD_VERSION, 104, cVer[99], 103, 1),
      SKYFON_FIELD(gen2005, WD_PCI_SCAN_CARDS, 612, searchId.dwVendorId, 0, 4),
      SKYFON_FIELD(gen2005, WD_PCI_SCAN_CARDS, 612, searchId.dwDeviceId, 4, 4),
      SKYFON_FIELD(gen2005, WD_PCI_SCAN_CARDS, 612, dwCards, 8, 4),
      SKYFON_FIELD(gen2005, WD_PCI_SCAN_CARDS, 612, cardId[0].dwVendorId, 12, 4),
      SKYFON_FIELD(gen2005, WD_PCI_SCAN_CARDS, 612, cardId[29].dwDeviceId, 12 + 8 * 29 + 4, 4),
      SKYFON_FIELD(gen2005, WD_PCI_SCAN_CARDS, 612, cardSlot[0].dwBus, 252, 4),
      SKYFON_FIELD(gen2005, WD_PCI_SCAN_CARDS, 612, cardSlot[29].dwFunction, 252 + 12 * 29 + 8, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, item, 0, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, fNotSharable, 4, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.Mem.dwPhysicalAddr, 8, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.Mem.dwBytes, 12, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.Mem.dwTransAddr, 16, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.Mem.dwUserDirectAddr, 20, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.Mem.dwCpuPhysicalAddr, 24, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.IO.dwAddr, 8, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.IO.dwBytes, 12, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.Int.dwInterrupt, 8, 4),
      SKYFON_FIELD(gen2005, WD_ITEMS, 28, I.Int.hInterrupt, 16, 4),
      SKYFON_FIELD(gen2005, WD_CARD, 564, dwItems, 0, 4),
      SKYFON_FIELD(gen2005, WD_CARD, 564, Item[19].I.Mem.dwCpuPhysicalAddr, 4 + 28 * 19 + 24, 4),
      SKYFON_FIELD(gen2005, WD_PCI_CARD_INFO, 576, pciSlot.dwFunction, 8, 4),
      SKYFON_FIELD(gen2005, WD_PCI_CARD_INFO, 576, Card.dwItems, 12, 4),
      SKYFON_FIELD(gen2005, WD_PCI_CARD_INFO, 576, Card.Item[1].I.IO.dwAddr, 12 + 4 + 28 + 8, 4),
      SKYFON_FIELD(gen2005, WD_CARD_REGISTER, 708, Card.Item[0].item, 4, 4),
      SKYFON_FIELD(gen2005, WD_CARD_REGISTER, 708, fCheckLockOnly, 564, 4),
      SKYFON_FIELD(gen2005, WD_CARD_REGISTER, 708, hCard, 568, 4),
      SKYFON_FIELD(gen2005, WD_CARD_REGISTER, 708, dwOptions, 572, 4),
      SKYFON_FIELD(gen2005, WD_CARD_REGISTER, 708, cName[0], 576, 1),
      SKYFON_FIELD(gen2005, WD_CARD_REGISTER, 708, cDescription[0], 608, 1),
      SKYFON_FIELD(gen2005, WD_CARD_REGISTER, 708, cDescription[99], 707, 1),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, cmdTrans, 0, 4),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, dwPort, 4, 4),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, dwBytes, 8, 4),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, fAutoinc, 12, 4),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, dwOptions, 16, 4),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, Data.Byte, 20, 1),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, Data.Word, 20, 2),
      SKYFON_FIELD(gen2005, WD_TRANSFER, 24, Data.pBuffer, 20, 4),

      // Version-6 generation.
      SKYFON_FIELD(gen6, WD_VERSION, 132, dwVer, 0, 4),
      SKYFON_FIELD(gen6, WD_VERSION, 132, cVer[127], 131, 1),
      SKYFON_FIELD(gen6, WD_PCI_SCAN_CARDS, 2016, dwCards, 8, 4),
      SKYFON_FIELD(gen6, WD_PCI_SCAN_CARDS, 2016, cardId[99].dwVendorId, 12 + 8 * 99, 4),
      SKYFON_FIELD(gen6, WD_PCI_SCAN_CARDS, 2016, cardSlot[0].dwBus, 812, 4),
      SKYFON_FIELD(gen6, WD_PCI_SCAN_CARDS, 2016, cardSlot[99].dwSlot, 812 + 12 * 99 + 4, 4),
      SKYFON_FIELD(gen6, WD_PCI_SCAN_CARDS, 2016, dwOptions, 2012, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, item, 0, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, fNotSharable, 4, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.Mem.dwPhysicalAddr, 16, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.Mem.dwBytes, 20, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.Mem.dwTransAddr, 24, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.Mem.dwUserDirectAddr, 28, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.Mem.dwCpuPhysicalAddr, 32, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.Mem.dwBar, 36, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.IO.dwAddr, 16, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.IO.dwBytes, 20, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.IO.dwBar, 24, 4),
      SKYFON_FIELD(gen6, WD_ITEMS, 40, I.Int.dwOptions, 20, 4),
      SKYFON_FIELD(gen6, WD_CARD, 804, Item[19].I.Mem.dwBar, 4 + 40 * 19 + 36, 4),
      SKYFON_FIELD(gen6, WD_PCI_CARD_INFO, 816, Card.dwItems, 12, 4),
      SKYFON_FIELD(gen6, WD_PCI_CARD_INFO, 816, Card.Item[0].I.Mem.dwUserDirectAddr, 12 + 4 + 28, 4),
      SKYFON_FIELD(gen6, WD_CARD_REGISTER, 948, Card.Item[19].item, 4 + 40 * 19, 4),
      SKYFON_FIELD(gen6, WD_CARD_REGISTER, 948, fCheckLockOnly, 804, 4),
      SKYFON_FIELD(gen6, WD_CARD_REGISTER, 948, hCard, 808, 4),
      SKYFON_FIELD(gen6, WD_CARD_REGISTER, 948, dwOptions, 812, 4),
      SKYFON_FIELD(gen6, WD_CARD_REGISTER, 948, cName[31], 847, 1),
      SKYFON_FIELD(gen6, WD_CARD_REGISTER, 948, cDescription[0], 848, 1),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, dwPort, 0, 4),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, cmdTrans, 4, 4),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, dwBytes, 8, 4),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, fAutoinc, 12, 4),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, dwOptions, 16, 4),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, Data.Byte, 20, 1),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, Data.Dword, 20, 4),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, Data.Qword[1], 24, 4),
      SKYFON_FIELD(gen6, WD_TRANSFER, 28, Data.pBuffer, 20, 4),
  };
  return cases;
}

#undef SKYFON_FIELD

TEST(RecordImage, EveryFieldLandsAtItsDriverOffsetAndNowhereElse) {
  constexpr std::uint32_t kPattern = 0xA1B2C3D4;
  for (const FieldCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.declaredSize, c.recordSize) << "record size in the 32-bit ABI";
    ASSERT_LE(c.offset + c.width, c.recordSize);
    std::vector<unsigned char> image(c.recordSize + 8, 0);  // 8 guard bytes after the record
    c.set(image.data(), kPattern);
    for (std::size_t i = 0; i < image.size(); ++i) {
      unsigned char expected = 0;
      if (i >= c.offset && i < c.offset + c.width) {
        expected = static_cast<unsigned char>(kPattern >> (8 * (i - c.offset)));  // little-endian
      }
      ASSERT_EQ(image[i], expected) << "byte " << i;
    }
  }
}

// The 8-byte data union of the version-6 transfer record holds only 4-byte members: an 8-byte
// integer would be 8-byte aligned by this compiler and move the union to 24.
TEST(RecordImage, RecordsNeedNoMoreThanFourByteAlignment) {
  EXPECT_LE(alignof(gen6::WD_TRANSFER), 4u);
  EXPECT_LE(alignof(gen6::WD_CARD_REGISTER), 4u);
  EXPECT_LE(alignof(gen2005::WD_CARD_REGISTER), 4u);
  EXPECT_LE(alignof(WD_PCI_CONFIG_DUMP), 4u);
}

// In the 32-bit process every address fits a record's pointer word unchanged (not so in the 64-bit
// test build, which leaves this case out).
TEST(RecordImage, AddressesFitPointerWordsUnchanged) {
  int onStack = 0;
  std::vector<unsigned char> onHeap(100);
  void* lowBlock = addr32::Allocate(4096);
  ASSERT_NE(lowBlock, nullptr);
  for (const void* p : {static_cast<const void*>(&onStack), static_cast<const void*>(onHeap.data()),
                        static_cast<const void*>(lowBlock)}) {
    const std::uint32_t word = addr32::ToWord(p);
    EXPECT_EQ(word, reinterpret_cast<std::uintptr_t>(p));
    EXPECT_EQ(addr32::FromWord(word), p);
  }
  EXPECT_TRUE(addr32::IsLiveBlock(addr32::ToWord(lowBlock), 4096));
  addr32::Free(lowBlock);
}

}  // namespace
}  // namespace skyfon::wd
