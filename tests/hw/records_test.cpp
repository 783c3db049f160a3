// The driver records against the byte offsets the kernel driver uses, for both generations in every
// build, and the control codes of the operations.
#include <gtest/gtest.h>

#include <cstddef>

#include "hw/wd_records.hpp"

namespace skyfon::wd {
namespace {

struct Fact {
  const char* field;
  std::size_t declared;  // offsetof / sizeof on our declaration
  std::size_t driver;    // where the driver reads it
};

#define FIELD(NS, REC, PATH, AT) Fact{#NS "::" #REC "." #PATH, offsetof(NS::REC, PATH), AT}
#define SIZE(NS, REC, BYTES) Fact{#NS "::" #REC " size", sizeof(NS::REC), BYTES}

const Fact kFacts[] = {
    SIZE(wd, WD_PCI_SLOT, 12), FIELD(wd, WD_PCI_SLOT, dwSlot, 4), FIELD(wd, WD_PCI_SLOT, dwFunction, 8),
    SIZE(wd, WD_PCI_ID, 8), FIELD(wd, WD_PCI_ID, dwDeviceId, 4),
    SIZE(wd, WD_PCI_CONFIG_DUMP, 32), FIELD(wd, WD_PCI_CONFIG_DUMP, pBuffer, 12),
    FIELD(wd, WD_PCI_CONFIG_DUMP, dwOffset, 16), FIELD(wd, WD_PCI_CONFIG_DUMP, dwBytes, 20),
    FIELD(wd, WD_PCI_CONFIG_DUMP, fIsRead, 24), FIELD(wd, WD_PCI_CONFIG_DUMP, dwResult, 28),

    SIZE(gen2005, WD_VERSION, 104), FIELD(gen2005, WD_VERSION, cVer, 4),
    SIZE(gen2005, WD_PCI_SCAN_CARDS, 612), FIELD(gen2005, WD_PCI_SCAN_CARDS, dwCards, 8),
    FIELD(gen2005, WD_PCI_SCAN_CARDS, cardId[0], 12), FIELD(gen2005, WD_PCI_SCAN_CARDS, cardId[29], 12 + 8 * 29),
    FIELD(gen2005, WD_PCI_SCAN_CARDS, cardSlot[0], 252), FIELD(gen2005, WD_PCI_SCAN_CARDS, cardSlot[29], 252 + 12 * 29),
    SIZE(gen2005, WD_ITEMS, 28), FIELD(gen2005, WD_ITEMS, fNotSharable, 4),
    FIELD(gen2005, WD_ITEMS, I.Mem.dwPhysicalAddr, 8), FIELD(gen2005, WD_ITEMS, I.Mem.dwBytes, 12),
    FIELD(gen2005, WD_ITEMS, I.Mem.dwTransAddr, 16), FIELD(gen2005, WD_ITEMS, I.Mem.dwUserDirectAddr, 20),
    FIELD(gen2005, WD_ITEMS, I.Mem.dwCpuPhysicalAddr, 24),
    FIELD(gen2005, WD_ITEMS, I.IO.dwAddr, 8), FIELD(gen2005, WD_ITEMS, I.IO.dwBytes, 12),
    FIELD(gen2005, WD_ITEMS, I.Int.dwInterrupt, 8), FIELD(gen2005, WD_ITEMS, I.Int.dwOptions, 12),
    FIELD(gen2005, WD_ITEMS, I.Int.hInterrupt, 16),
    SIZE(gen2005, WD_CARD, 564), FIELD(gen2005, WD_CARD, Item[0], 4), FIELD(gen2005, WD_CARD, Item[19], 4 + 28 * 19),
    SIZE(gen2005, WD_PCI_CARD_INFO, 576), FIELD(gen2005, WD_PCI_CARD_INFO, Card, 12),
    SIZE(gen2005, WD_CARD_REGISTER, 708), FIELD(gen2005, WD_CARD_REGISTER, fCheckLockOnly, 564),
    FIELD(gen2005, WD_CARD_REGISTER, hCard, 568), FIELD(gen2005, WD_CARD_REGISTER, dwOptions, 572),
    FIELD(gen2005, WD_CARD_REGISTER, cName, 576), FIELD(gen2005, WD_CARD_REGISTER, cDescription, 608),
    SIZE(gen2005, WD_TRANSFER, 24), FIELD(gen2005, WD_TRANSFER, cmdTrans, 0),
    FIELD(gen2005, WD_TRANSFER, dwPort, 4), FIELD(gen2005, WD_TRANSFER, dwBytes, 8),
    FIELD(gen2005, WD_TRANSFER, fAutoinc, 12), FIELD(gen2005, WD_TRANSFER, dwOptions, 16),
    FIELD(gen2005, WD_TRANSFER, Data.pBuffer, 20),

    SIZE(gen6, WD_VERSION, 132), FIELD(gen6, WD_VERSION, cVer, 4),
    SIZE(gen6, WD_PCI_SCAN_CARDS, 2016), FIELD(gen6, WD_PCI_SCAN_CARDS, dwCards, 8),
    FIELD(gen6, WD_PCI_SCAN_CARDS, cardId[99], 12 + 8 * 99), FIELD(gen6, WD_PCI_SCAN_CARDS, cardSlot[0], 812),
    FIELD(gen6, WD_PCI_SCAN_CARDS, cardSlot[99], 812 + 12 * 99), FIELD(gen6, WD_PCI_SCAN_CARDS, dwOptions, 2012),
    SIZE(gen6, WD_ITEMS, 40), FIELD(gen6, WD_ITEMS, fNotSharable, 4), FIELD(gen6, WD_ITEMS, dwReserved, 8),
    FIELD(gen6, WD_ITEMS, I.Mem.dwPhysicalAddr, 16), FIELD(gen6, WD_ITEMS, I.Mem.dwBytes, 20),
    FIELD(gen6, WD_ITEMS, I.Mem.dwTransAddr, 24), FIELD(gen6, WD_ITEMS, I.Mem.dwUserDirectAddr, 28),
    FIELD(gen6, WD_ITEMS, I.Mem.dwCpuPhysicalAddr, 32), FIELD(gen6, WD_ITEMS, I.Mem.dwBar, 36),
    FIELD(gen6, WD_ITEMS, I.IO.dwAddr, 16), FIELD(gen6, WD_ITEMS, I.IO.dwBytes, 20), FIELD(gen6, WD_ITEMS, I.IO.dwBar, 24),
    FIELD(gen6, WD_ITEMS, I.Int.dwInterrupt, 16), FIELD(gen6, WD_ITEMS, I.Int.hInterrupt, 24),
    SIZE(gen6, WD_CARD, 804), FIELD(gen6, WD_CARD, Item[19], 4 + 40 * 19),
    SIZE(gen6, WD_PCI_CARD_INFO, 816), FIELD(gen6, WD_PCI_CARD_INFO, Card, 12),
    SIZE(gen6, WD_CARD_REGISTER, 948), FIELD(gen6, WD_CARD_REGISTER, fCheckLockOnly, 804),
    FIELD(gen6, WD_CARD_REGISTER, hCard, 808), FIELD(gen6, WD_CARD_REGISTER, dwOptions, 812),
    FIELD(gen6, WD_CARD_REGISTER, cName, 816), FIELD(gen6, WD_CARD_REGISTER, cDescription, 848),
    SIZE(gen6, WD_TRANSFER, 28), FIELD(gen6, WD_TRANSFER, dwPort, 0), FIELD(gen6, WD_TRANSFER, cmdTrans, 4),
    FIELD(gen6, WD_TRANSFER, dwBytes, 8), FIELD(gen6, WD_TRANSFER, fAutoinc, 12),
    FIELD(gen6, WD_TRANSFER, dwOptions, 16), FIELD(gen6, WD_TRANSFER, Data.pBuffer, 20),
    FIELD(gen6, WD_TRANSFER, Data.Qword[1], 24),
};

#undef FIELD
#undef SIZE

TEST(DriverRecords, DeclarationsMatchTheDriversOffsets) {
  for (const Fact& fact : kFacts) {
    SCOPED_TRACE(fact.field);
    EXPECT_EQ(fact.declared, fact.driver);
  }
}

TEST(DriverRecords, ControlCodesOfEveryOperation) {
  struct Case {
    std::uint32_t function, code;
  } const cases[] = {
      {0x910, 0x95382443}, {0x903, 0x9538240F}, {0x90E, 0x9538243B}, {0x9A3, 0x9538268F},
      {0x90F, 0x9538243F}, {0x956, 0x9538255B}, {0x9A4, 0x95382693}, {0x92B, 0x953824AF},
      {0x91A, 0x9538246B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(ControlCode(c.function), c.code);
  }
}

TEST(DriverRecords, TheBuildUsesItsOwnGeneration) {
  const bool older = BuildProfile.Year == 2005;
  EXPECT_EQ(sizeof(WD_TRANSFER), older ? 24u : 28u);
  EXPECT_EQ(sizeof(WD_PCI_SCAN_CARDS), older ? 612u : 2016u);
  EXPECT_EQ(sizeof(WD_CARD_REGISTER), older ? 708u : 948u);
  EXPECT_EQ(sizeof(WD_PCI_CARD_INFO), older ? 576u : 816u);
  EXPECT_EQ(sizeof(WD_VERSION), older ? 104u : 132u);
  EXPECT_EQ(BuildProfile.ScanFunction, older ? 0x90Eu : 0x9A3u);
  EXPECT_EQ(BuildProfile.RegisterFunction, older ? 0x956u : 0x9A4u);
}

}  // namespace
}  // namespace skyfon::wd
