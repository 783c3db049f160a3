// The WinDriver records of both driver generations, as byte-exact images of the 32-bit layouts
// the kernel driver reads and writes. Pointer-sized fields are 32-bit unsigned words; on a 64-bit
// host an address goes into them through hw/addr32.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/build_profile.hpp"

namespace skyfon::wd {

// Item kinds of a card's resource list.
inline constexpr std::uint32_t ITEM_NONE = 0;
// OpenCard turns items of this kind into ITEM_NONE before it registers the card.
inline constexpr std::uint32_t ITEM_INTERRUPT = 1;
// Memory and I/O are the two kinds that DetectAddressSpaces can place in a slot; it passes over
// the others.
inline constexpr std::uint32_t ITEM_MEMORY = 2;
inline constexpr std::uint32_t ITEM_IO = 3;

// Transfer commands: port (RP/WP) and memory (RM/WM) string transfers of bytes, words, dwords.
inline constexpr std::uint32_t RP_SBYTE = 20;
// The byte, word and dword commands of each group must stay consecutive, because TransferCommand
// adds the unit (0, 1 or 2) to the byte command: 20 + 1 gives RP_SWORD.
inline constexpr std::uint32_t RP_SWORD = 21;
inline constexpr std::uint32_t RP_SDWORD = 22;
inline constexpr std::uint32_t WP_SBYTE = 23;
inline constexpr std::uint32_t WP_SWORD = 24;
inline constexpr std::uint32_t WP_SDWORD = 25;
// The memory groups follow the same pattern as the port groups, so a dword write is 43 + 2 = 45.
inline constexpr std::uint32_t RM_SBYTE = 40;
inline constexpr std::uint32_t RM_SWORD = 41;
inline constexpr std::uint32_t RM_SDWORD = 42;
inline constexpr std::uint32_t WM_SBYTE = 43;
inline constexpr std::uint32_t WM_SWORD = 44;
inline constexpr std::uint32_t WM_SDWORD = 45;

// Function numbers; the scan and the registration differ between the generations.
inline constexpr std::uint32_t FN_TRANSFER = 0x903;
inline constexpr std::uint32_t FN_VERSION = 0x910;
inline constexpr std::uint32_t FN_PCI_GET_CARD_INFO = 0x90F;
inline constexpr std::uint32_t FN_PCI_CONFIG_DUMP = 0x91A;
inline constexpr std::uint32_t FN_CARD_UNREGISTER = 0x92B;
// The scan and registration numbers come in pairs, one per generation; each generation's namespace
// below picks its own as SCAN_FUNCTION and REGISTER_FUNCTION.
inline constexpr std::uint32_t FN_PCI_SCAN_CARDS_OLDER = 0x90E;
inline constexpr std::uint32_t FN_CARD_REGISTER_OLDER = 0x956;
inline constexpr std::uint32_t FN_PCI_SCAN_CARDS_V6 = 0x9A3;
inline constexpr std::uint32_t FN_CARD_REGISTER_V6 = 0x9A4;

// Device type 0x9538, any access, METHOD_NEITHER.
constexpr std::uint32_t ControlCode(std::uint32_t function) {
  // The function number sits in bits 2 to 13 and must not exceed 0xFFF, or it would spill into the
  // access bits. For FN_VERSION, 0x910 << 2 is 0x2440; with the method bits and the device type
  // this gives 0x95382443.
  return (0x9538u << 16) | (function << 2) | 3u;
}
static_assert(ControlCode(FN_VERSION) == 0x95382443u);
static_assert(ControlCode(FN_TRANSFER) == 0x9538240Fu);

// The driver's registration and interrupt handles are 32-bit words in a 32-bit process.
using WD_HANDLE32 = std::uint32_t;
using WD_PTR32 = std::uint32_t;

// Records that both generations share.
struct WD_PCI_SLOT {
  // OpenCard copies this triple from the scan result into the card-info request and then into the
  // handle, so it names the same card in every later configuration read.
  std::uint32_t dwBus;
  std::uint32_t dwSlot;
  std::uint32_t dwFunction;
};

struct WD_PCI_ID {
  std::uint32_t dwVendorId;
  std::uint32_t dwDeviceId;
};

struct WD_PCI_CONFIG_DUMP {
  WD_PCI_SLOT pciSlot;
  // The address of the caller's buffer as a 32-bit word, so the buffer must lie where such a word
  // can reach it. ReadConfigDword uses the handle's configBuffer.
  WD_PTR32 pBuffer;
  std::uint32_t dwOffset;
  std::uint32_t dwBytes;
  // 1 asks for a read from configuration space into the buffer.
  std::uint32_t fIsRead;
  std::uint32_t dwResult;
};

static_assert(sizeof(WD_PCI_SLOT) == 12);
static_assert(sizeof(WD_PCI_ID) == 8);
// The 12-byte location plus five words gives 32 bytes. A pointer-sized pBuffer would change this
// on a 64-bit host.
static_assert(sizeof(WD_PCI_CONFIG_DUMP) == 32);
static_assert(offsetof(WD_PCI_CONFIG_DUMP, pBuffer) == 12);
static_assert(offsetof(WD_PCI_CONFIG_DUMP, dwOffset) == 16);
static_assert(offsetof(WD_PCI_CONFIG_DUMP, dwBytes) == 20);
static_assert(offsetof(WD_PCI_CONFIG_DUMP, fIsRead) == 24);
static_assert(offsetof(WD_PCI_CONFIG_DUMP, dwResult) == 28);

// This is both the length of the Item arrays and the limit that ItemsIn applies to a reported
// count; changing it changes every record that contains a WD_CARD.
inline constexpr std::uint32_t WD_CARD_ITEMS = 20;  // item room of a card in both generations

// The older generation ("\\.\WINDRVR").
namespace gen2005 {

// Sets the length of both scan arrays and the limit used by CardsIn, so it also fixes the size of
// the scan record.
inline constexpr std::uint32_t WD_PCI_CARDS = 30;
inline constexpr std::uint32_t SCAN_FUNCTION = FN_PCI_SCAN_CARDS_OLDER;
inline constexpr std::uint32_t REGISTER_FUNCTION = FN_CARD_REGISTER_OLDER;
// Zero makes Call in hw/win_drvr.cpp pass a null output buffer of length 0.
inline constexpr std::uint32_t STATUS_BYTES = 0;  // calls pass no output buffer

struct WD_VERSION {
  std::uint32_t dwVer;
  char cVer[100];
};

// The caller fills searchId and the driver answers in the rest. The ids take 30 * 8 bytes from
// offset 12, so cardSlot starts at 252, and 30 * 12 more bytes end the record at 612.
struct WD_PCI_SCAN_CARDS {
  WD_PCI_ID searchId;
  std::uint32_t dwCards;
  WD_PCI_ID cardId[WD_PCI_CARDS];
  WD_PCI_SLOT cardSlot[WD_PCI_CARDS];
};

struct WD_ITEM_MEMORY {
  // DetectAddressSpaces compares this address with the base registers; it is not used to reach the
  // memory.
  std::uint32_t dwPhysicalAddr;
  std::uint32_t dwBytes;
  // Base for TransferBlock's driver transfers, whereas dwUserDirectAddr below is the address
  // through which WriteCardByte stores directly in this process.
  std::uint32_t dwTransAddr;
  WD_PTR32 dwUserDirectAddr;
  std::uint32_t dwCpuPhysicalAddr;
};
struct WD_ITEM_IO {
  // Serves both purposes for ports: it is matched against the base registers and is the base to
  // which TransferBlock adds its offset.
  std::uint32_t dwAddr;
  std::uint32_t dwBytes;
};
struct WD_ITEM_INTERRUPT {
  std::uint32_t dwInterrupt;
  std::uint32_t dwOptions;
  WD_HANDLE32 hInterrupt;
};

struct WD_ITEMS {
  // Tells which member of the union applies, so it must be checked before I.Mem or I.IO is read.
  std::uint32_t item;
  std::uint32_t fNotSharable;
  // The memory member is the largest at 20 bytes, so every item takes 8 + 20 = 28 bytes whatever
  // its kind.
  union {
    WD_ITEM_MEMORY Mem;
    WD_ITEM_IO IO;
    WD_ITEM_INTERRUPT Int;
  } I;
};

// The count is followed by room for all 20 items, used or not: 4 + 20 * 28 = 564 bytes.
struct WD_CARD {
  std::uint32_t dwItems;
  WD_ITEMS Item[WD_CARD_ITEMS];
};

struct WD_PCI_CARD_INFO {
  // The caller's input; the driver fills in Card for the card at this location.
  WD_PCI_SLOT pciSlot;
  WD_CARD Card;
};

struct WD_CARD_REGISTER {
  WD_CARD Card;
  std::uint32_t fCheckLockOnly;
  // Zero until the driver grants the claim. The same record is later passed to the unregister
  // call, so it has to be kept as long as the card is open.
  WD_HANDLE32 hCard;
  std::uint32_t dwOptions;
  char cName[32];
  char cDescription[100];
};

struct WD_TRANSFER {
  // The command comes before the port here and after it in the version-6 record, so fill these
  // fields by name and not by position.
  std::uint32_t cmdTrans;
  std::uint32_t dwPort;
  std::uint32_t dwBytes;
  std::uint32_t fAutoinc;
  std::uint32_t dwOptions;
  union {
    std::uint8_t Byte;
    std::uint16_t Word;
    std::uint32_t Dword;
    // TransferBlock uses this member for every transfer, even for a single byte.
    WD_PTR32 pBuffer;
  } Data;
};

// These checks stop the build when a changed field, type or packing would move something the
// driver finds by offset.
static_assert(sizeof(WD_VERSION) == 104);
static_assert(offsetof(WD_VERSION, cVer) == 4);
static_assert(sizeof(WD_PCI_SCAN_CARDS) == 612);
static_assert(offsetof(WD_PCI_SCAN_CARDS, dwCards) == 8);
static_assert(offsetof(WD_PCI_SCAN_CARDS, cardId) == 12);
static_assert(offsetof(WD_PCI_SCAN_CARDS, cardSlot) == 252);
static_assert(sizeof(WD_ITEMS) == 28);
static_assert(offsetof(WD_ITEMS, I) == 8);
static_assert(offsetof(WD_ITEM_MEMORY, dwUserDirectAddr) == 12);
static_assert(sizeof(WD_CARD) == 564);
static_assert(offsetof(WD_CARD, Item) == 4);
static_assert(sizeof(WD_PCI_CARD_INFO) == 576);
static_assert(offsetof(WD_PCI_CARD_INFO, Card) == 12);
static_assert(sizeof(WD_CARD_REGISTER) == 708);
static_assert(offsetof(WD_CARD_REGISTER, fCheckLockOnly) == 564);
static_assert(offsetof(WD_CARD_REGISTER, hCard) == 568);
static_assert(offsetof(WD_CARD_REGISTER, dwOptions) == 572);
static_assert(offsetof(WD_CARD_REGISTER, cName) == 576);
static_assert(offsetof(WD_CARD_REGISTER, cDescription) == 608);
static_assert(sizeof(WD_TRANSFER) == 24);
static_assert(offsetof(WD_TRANSFER, cmdTrans) == 0);
static_assert(offsetof(WD_TRANSFER, dwPort) == 4);
static_assert(offsetof(WD_TRANSFER, Data) == 20);

}  // namespace gen2005

// The version-6 generation ("\\.\WINDRVR6").
namespace gen6 {

// With 100 cards the ids end at 12 + 800 = 812 and the locations at 812 + 1200 = 2012, where
// dwOptions follows.
inline constexpr std::uint32_t WD_PCI_CARDS = 100;
inline constexpr std::uint32_t SCAN_FUNCTION = FN_PCI_SCAN_CARDS_V6;
inline constexpr std::uint32_t REGISTER_FUNCTION = FN_CARD_REGISTER_V6;
// Matches the 32-bit status variable that Call passes as the output buffer.
inline constexpr std::uint32_t STATUS_BYTES = 4;  // every call returns one status word

struct WD_VERSION {
  std::uint32_t dwVer;
  char cVer[128];
};

struct WD_PCI_SCAN_CARDS {
  WD_PCI_ID searchId;
  std::uint32_t dwCards;
  WD_PCI_ID cardId[WD_PCI_CARDS];
  WD_PCI_SLOT cardSlot[WD_PCI_CARDS];
  // Absent from the older record. Scan clears the whole record, so this is sent as 0.
  std::uint32_t dwOptions;
};

struct WD_ITEM_MEMORY {
  std::uint32_t dwPhysicalAddr;
  std::uint32_t dwBytes;
  std::uint32_t dwTransAddr;
  WD_PTR32 dwUserDirectAddr;
  std::uint32_t dwCpuPhysicalAddr;
  // Added at the end, so the fields before it keep the offsets they have in the older generation.
  // The library matches base registers itself and does not read this field.
  std::uint32_t dwBar;
};
struct WD_ITEM_IO {
  std::uint32_t dwAddr;
  std::uint32_t dwBytes;
  std::uint32_t dwBar;
};
struct WD_ITEM_INTERRUPT {
  std::uint32_t dwInterrupt;
  std::uint32_t dwOptions;
  WD_HANDLE32 hInterrupt;
};

struct WD_ITEMS {
  std::uint32_t item;
  std::uint32_t fNotSharable;
  // These two words move the union to offset 16, and the 24-byte memory member then makes an item
  // 40 bytes long. Callers that zero the whole record keep them 0.
  std::uint32_t dwReserved[2];  // left 0
  union {
    WD_ITEM_MEMORY Mem;
    WD_ITEM_IO IO;
    WD_ITEM_INTERRUPT Int;
  } I;
};

// 4 + 20 * 40 = 804 bytes, which is also the offset of the first field after Card in the
// registration record.
struct WD_CARD {
  std::uint32_t dwItems;
  WD_ITEMS Item[WD_CARD_ITEMS];
};

struct WD_PCI_CARD_INFO {
  WD_PCI_SLOT pciSlot;
  WD_CARD Card;
};

struct WD_CARD_REGISTER {
  WD_CARD Card;
  std::uint32_t fCheckLockOnly;
  WD_HANDLE32 hCard;
  std::uint32_t dwOptions;
  char cName[32];
  char cDescription[100];
};

// The data union is 8 bytes but only 4-byte aligned: the record is 28 bytes with the union at 20.
struct WD_TRANSFER {
  // Port first, then command: the reverse of the older record.
  std::uint32_t dwPort;
  std::uint32_t cmdTrans;
  std::uint32_t dwBytes;
  std::uint32_t fAutoinc;
  std::uint32_t dwOptions;
  union {
    std::uint8_t Byte;
    std::uint16_t Word;
    std::uint32_t Dword;
    // Two 32-bit words instead of one 64-bit integer: where that type is 8-byte aligned, the union
    // would move from 20 to 24 and the record would grow to 32 bytes.
    std::uint32_t Qword[2];
    WD_PTR32 pBuffer;
  } Data;
};

static_assert(sizeof(WD_VERSION) == 132);
static_assert(offsetof(WD_VERSION, cVer) == 4);
static_assert(sizeof(WD_PCI_SCAN_CARDS) == 2016);
static_assert(offsetof(WD_PCI_SCAN_CARDS, dwCards) == 8);
static_assert(offsetof(WD_PCI_SCAN_CARDS, cardId) == 12);
static_assert(offsetof(WD_PCI_SCAN_CARDS, cardSlot) == 812);
static_assert(offsetof(WD_PCI_SCAN_CARDS, dwOptions) == 2012);
static_assert(sizeof(WD_ITEMS) == 40);
static_assert(offsetof(WD_ITEMS, I) == 16);
static_assert(offsetof(WD_ITEM_MEMORY, dwUserDirectAddr) == 12);
static_assert(offsetof(WD_ITEM_MEMORY, dwBar) == 20);
static_assert(offsetof(WD_ITEM_IO, dwBar) == 8);
static_assert(sizeof(WD_CARD) == 804);
static_assert(offsetof(WD_CARD, Item) == 4);
static_assert(sizeof(WD_PCI_CARD_INFO) == 816);
static_assert(offsetof(WD_PCI_CARD_INFO, Card) == 12);
// 804 for the card, 12 for the three words, then 32 and 100 for the texts: 948 bytes with no
// padding.
static_assert(sizeof(WD_CARD_REGISTER) == 948);
static_assert(offsetof(WD_CARD_REGISTER, fCheckLockOnly) == 804);
static_assert(offsetof(WD_CARD_REGISTER, hCard) == 808);
static_assert(offsetof(WD_CARD_REGISTER, dwOptions) == 812);
static_assert(offsetof(WD_CARD_REGISTER, cName) == 816);
static_assert(offsetof(WD_CARD_REGISTER, cDescription) == 848);
static_assert(sizeof(WD_TRANSFER) == 28);
static_assert(offsetof(WD_TRANSFER, dwPort) == 0);
static_assert(offsetof(WD_TRANSFER, cmdTrans) == 4);
static_assert(offsetof(WD_TRANSFER, Data) == 20);

}  // namespace gen6

// The generation of this build.
#if SKYFON_PROFILE == 2005
namespace gen = gen2005;
#else
namespace gen = gen6;
#endif
// Both sides must be true or both false, so the generation named in the build profile cannot
// differ from the namespace chosen by the preprocessor.
static_assert((BuildProfile.Generation == DriverGeneration::Older) ==
              (gen::SCAN_FUNCTION == FN_PCI_SCAN_CARDS_OLDER));
// The profile carries its own copies of these function numbers; a copy that differs stops the
// build.
static_assert(BuildProfile.ScanFunction == gen::SCAN_FUNCTION);
static_assert(BuildProfile.RegisterFunction == gen::REGISTER_FUNCTION);

using gen::WD_CARD;
using gen::WD_CARD_REGISTER;
using gen::WD_ITEMS;
using gen::WD_PCI_CARD_INFO;
using gen::WD_PCI_SCAN_CARDS;
using gen::WD_TRANSFER;
using gen::WD_VERSION;

}  // namespace skyfon::wd
