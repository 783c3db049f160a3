// The simulated driver's own table of the kit's record layouts: the byte offsets at which it reads
// and writes each record. Kept apart from the kernel interface's declarations on purpose, so that a
// wrong declaration there fails the tests instead of agreeing with itself.
#pragma once

#include <cstdint>
#include <cstring>

namespace skyfon::sim {

struct RecordLayout {
  const char* devicePath;
  std::uint32_t scanFunction;
  std::uint32_t registerFunction;
  std::uint32_t statusBytes;  // output buffer of every call (0: none)

  // WD_VERSION
  std::uint32_t versionSize, versionDwVer, versionCVer, versionCVerBytes;
  // WD_PCI_SCAN_CARDS
  std::uint32_t scanSize, scanVendorId, scanDeviceId, scanDwCards, scanCardId, scanCardSlot,
      scanCapacity;
  // WD_PCI_SLOT / WD_PCI_ID
  std::uint32_t slotSize, idSize;
  // WD_ITEMS, offsets inside one item
  std::uint32_t itemSize, itemKind, itemNotSharable;
  std::uint32_t memPhysical, memBytes, memTrans, memUserDirect, memCpuPhysical, memBar;  // 0: none
  std::uint32_t ioAddr, ioBytes, ioBar;                                                 // 0: none
  std::uint32_t intInterrupt, intOptions, intHandle;
  // WD_CARD
  std::uint32_t cardSize, cardDwItems, cardItem, cardItemCapacity;
  // WD_PCI_CARD_INFO
  std::uint32_t infoSize, infoSlot, infoCard;
  // WD_CARD_REGISTER
  std::uint32_t registerSize, registerCard, registerCheckLockOnly, registerHCard, registerOptions,
      registerName, registerDescription;
  // WD_PCI_CONFIG_DUMP
  std::uint32_t dumpSize, dumpSlot, dumpBuffer, dumpOffset, dumpBytes, dumpIsRead, dumpResult;
  // WD_TRANSFER
  std::uint32_t transferSize, transferCmd, transferPort, transferBytes, transferAutoinc,
      transferOptions, transferData;
};

inline constexpr RecordLayout kOlderLayout{
    "\\\\.\\WINDRVR", 0x90E, 0x956, 0,
    104, 0, 4, 100,
    612, 0, 4, 8, 12, 252, 30,
    12, 8,
    28, 0, 4,
    8, 12, 16, 20, 24, 0,
    8, 12, 0,
    8, 12, 16,
    564, 0, 4, 20,
    576, 0, 12,
    708, 0, 564, 568, 572, 576, 608,
    32, 0, 12, 16, 20, 24, 28,
    24, 0, 4, 8, 12, 16, 20,
};

inline constexpr RecordLayout kVersion6Layout{
    "\\\\.\\WINDRVR6", 0x9A3, 0x9A4, 4,
    132, 0, 4, 128,
    2016, 0, 4, 8, 12, 812, 100,
    12, 8,
    40, 0, 4,
    16, 20, 24, 28, 32, 36,
    16, 20, 24,
    16, 20, 24,
    804, 0, 4, 20,
    816, 0, 12,
    948, 0, 804, 808, 812, 816, 848,
    32, 0, 12, 16, 20, 24, 28,
    28, 4, 0, 8, 12, 16, 20,
};

// Little-endian 32-bit word at a byte offset of a record.
inline std::uint32_t LoadU32(const void* record, std::uint32_t offset) {
  const auto* b = static_cast<const unsigned char*>(record) + offset;
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

inline void StoreU32(void* record, std::uint32_t offset, std::uint32_t value) {
  auto* b = static_cast<unsigned char*>(record) + offset;
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
  b[2] = static_cast<unsigned char>(value >> 16);
  b[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace skyfon::sim
