// The sysfs backend through the public path: OpenCardPort on fake sysfs trees, every register
// write as it reaches the card's resource file, what each refusal tells the user, and that an
// open, a failed open or a close leaves no descriptor, lock or mapping behind.
#include "hw/sysfs_driver.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "hw/addr32.hpp"
#include "hw/card_list.hpp"
#include "hw/pci_diag_lib.hpp"
#include "hw/tiger320_lib.hpp"
#include "hw/win_drvr.hpp"
#include "tests/support/fake_sysfs.hpp"
#include "transmitter/card_port.hpp"

namespace skyfon {
namespace {

using testing_support::FakeFunction;
using testing_support::FakeSysfs;
using testing_support::WatchedFiles;

constexpr const char* kCard = "0000:00:09.0";
constexpr const char* kOther = "0000:00:07.3";

FakeFunction IoCard(const char* name = kCard, std::uint32_t base = 0xC000) {
  return FakeFunction(name).Io(0, base, 256).Irq(11);
}
FakeFunction MemCard(const char* name = kCard) {
  return FakeFunction(name).Mem(0, 0xFEBF0000, 4096).Irq(11);
}
// A card with an I/O range and a memory range.
FakeFunction IoMemCard(const char* name = kCard, std::uint32_t io = 0xC000, std::uint32_t memory = 0xFEBF0000) {
  return FakeFunction(name).Io(0, io, 256).Mem(2, memory, 4096).Irq(11);
}
// Another device on the bus, so that every scan has something to pass over.
FakeFunction OtherDevice() {
  return FakeFunction(kOther).Ids(0x8086, 0x7113).Io(4, 0xB000, 16).BoundTo("piix4_smbus");
}

// The backend over a fresh tree as the active driver, for one test.
class SysfsTest : public ::testing::Test {
 protected:
  // A FIFO in the tree must never hold the backend up: should a call wait on one, the alarm ends
  // the test program instead of letting it hang.
  SysfsTest() : blocks_(addr32::LiveBlocks()) {
    I2C::CloseCardPort(nullptr);
    alarm(120);
  }
  ~SysfsTest() override {
    alarm(0);
    driver_.reset();
    wd::SetActiveDriver(previous_);
    wd::SetDriverSelectionError(previousError_);
  }
  sysfs::SysfsDriver& Start() {
    driver_ = std::make_unique<sysfs::SysfsDriver>(tree_.Root(), files_);
    previous_ = wd::SetActiveDriver(driver_.get());
    previousError_ = wd::DriverSelectionError();
    wd::SetDriverSelectionError({});
    return *driver_;
  }
  // OpenCardPort's thrown text, or nullopt when it opened.
  std::optional<std::string> TryOpen() {
    try {
      EXPECT_TRUE(I2C::OpenCardPort(handle_));
      return std::nullopt;
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  }
  // Nothing of the card is held: no registration, device handle, descriptor, lock or mapping.
  void ExpectNothingHeld() {
    EXPECT_EQ(driver_->LiveRegistrations(), 0u);
    EXPECT_EQ(driver_->OpenHandles(), 0u);
    EXPECT_EQ(files_.OpenFiles(), 0u);
    EXPECT_EQ(testing_support::OpenDescriptorsUnder(tree_.Root()), 0u);
    EXPECT_EQ(testing_support::MappingsUnder(tree_.Root()), 0u);
    EXPECT_EQ(addr32::LiveBlocks(), blocks_);
  }

  FakeSysfs tree_;
  WatchedFiles files_;
  std::unique_ptr<sysfs::SysfsDriver> driver_;
  CardHandle* handle_ = nullptr;
  std::size_t blocks_;
  wd::DriverDevice* previous_ = nullptr;
  std::string previousError_;
};

// ---- Opening: each tree and what reaches the user ----

struct OpenCase {
  const char* name;
  std::function<void(FakeSysfs&, WatchedFiles&)> make;
  const char* text;    // nullptr: the card opens; otherwise the card library's own text ...
  const char* detail;  // ... and what the backend adds to it
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class Opening : public SysfsTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(Opening, OpensOrTellsWhatToDo) {
  const OpenCase& c = GetParam();
  c.make(tree_, files_);
  Start();
  // The card list gives the open's verdict, with the same reason, and takes nothing.
  std::ostringstream list;
  const int listed = ListCards(list, 0xE159, 0x0001);
  EXPECT_EQ(listed, c.text == nullptr ? 0 : 1) << list.str();
  if (c.text != nullptr) {
    EXPECT_NE(list.str().find(c.detail), std::string::npos) << list.str();
  }
  ExpectNothingHeld();
  const std::optional<std::string> error = TryOpen();
  if (c.text == nullptr) {
    ASSERT_FALSE(error) << *error;
    EXPECT_NE(handle_, nullptr);
    EXPECT_EQ(driver_->LiveRegistrations(), 1u);
    I2C::CloseCardPort(handle_);
    handle_ = nullptr;
  } else {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind(c.text, 0), 0u) << *error;
    EXPECT_NE(error->find(c.detail), std::string::npos) << *error;
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(I2C::CardPortHandle(), nullptr);
  }
  ExpectNothingHeld();
  // Whatever happened, the card is free again: a second open takes it.
  if (c.text == nullptr) {
    EXPECT_FALSE(TryOpen());
    I2C::CloseCardPort(handle_);
  }
}

const OpenCase kOpenCases[] = {
    {"IoCard", [](FakeSysfs& t, WatchedFiles&) { t.Add(OtherDevice()).Add(IoCard()); }, nullptr, ""},
    {"MemoryCard", [](FakeSysfs& t, WatchedFiles&) { t.Add(OtherDevice()).Add(MemCard()); }, nullptr,
     ""},
    {"NoPciFolder",
     [](FakeSysfs& t, WatchedFiles&) { std::filesystem::remove_all(t.Root() + "/bus"); },
     "Cannot open WinDriver device", "/bus/pci/devices cannot be read"},
    {"NoCard", [](FakeSysfs& t, WatchedFiles&) { t.Add(OtherDevice()); }, "no cards found",
     "no PCI function with vendor 0xE159 and device 0x0001"},
    {"OddIdFilesAreNoCard",
     [](FakeSysfs& t, WatchedFiles&) {
       t.Add(IoCard().File("vendor", "0xe159 0x1\n"))
           .Add(IoCard("0000:00:0a.0", 0xD000).File("device", ""))
           .Add(IoCard("0000:00:0b.0", 0xE000).Without("vendor"))
           .Add(IoCard("not-a-function"));
     },
     "no cards found", "no PCI function"},
    {"KernelDriverBound",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoCard().BoundTo("snd_tiger")); },
     "Failed locking device",
     "0000:00:09.0 is claimed by the kernel driver 'snd_tiger'"},
    {"KernelOlderThanIoRangeFiles",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(IoCard());
       f.Release("2.6.35.14-106.fc14.x86_64");
     },
     "Failed locking device",
     "the kernel 2.6.35.14-106.fc14.x86_64 is too old to write the card's I/O registers through "},
    {"KernelsFrom2636WriteIoRangeFiles",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(IoCard());
       f.Release("3.11.10-301.fc20.x86_64");
     },
     nullptr, ""},
    {"OldKernelButMemoryCard",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(MemCard());
       f.Release("2.6.32");
     },
     nullptr, ""},
    {"ResourceFileRefused",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(IoCard());
       f.Refuse("0000:00:09.0/resource0", EACCES);
     },
     "Failed locking device",
     "no permission to open "},
    // enable reads 0 on a function no driver enabled; the command register tells whether it
    // answers all the same, and only a function that does not is enabled.
    {"NeverEnabledButDecoding",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoCard().Enabled(false).Decodes(true)); },
     nullptr, ""},
    {"NotDecodingAndNotRoot",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoCard().Enabled(false).Decodes(false)); },
     "Failed locking device",
     "0000:00:09.0 is not enabled (its command register 0x0000 decodes none of its ranges), and "
     "only root may enable a PCI function; install the udev rule 60-skyfon-pci.rules"},
    {"NotDecodingAsRoot",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(MemCard().Enabled(false).Decodes(false));
       f.Capable(true);
     },
     nullptr, ""},
    // A function that decodes only some of its ranges does not answer on the others: it is
    // enabled as one that decodes none.
    {"DecodingItsIoRangeOnlyAndNotRoot",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoMemCard().Enabled(false).Command(0x0101)); },
     "Failed locking device",
     "0000:00:09.0 is not enabled (its command register 0x0101 decodes its I/O ranges only), and "
     "only root may enable a PCI function"},
    {"DecodingItsMemoryRangeOnlyAndNotRoot",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoMemCard().Enabled(false).Command(0x0002)); },
     "Failed locking device",
     "0000:00:09.0 is not enabled (its command register 0x0002 decodes its memory ranges only)"},
    {"DecodingBothRangesOfTwo",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoMemCard().Enabled(false).Command(0x0003)); },
     nullptr, ""},
    {"LockedDownIoCard",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(IoCard()).Lockdown("none [integrity] confidentiality\n");
       f.LockedDown(true);
     },
     "Failed locking device",
     "the kernel is locked down (lockdown mode \"integrity\", which Linux sets under Secure Boot)"},
    {"LockedDownMemoryCard",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(MemCard()).Lockdown("none integrity [confidentiality]\n");
       f.LockedDown(true);
     },
     "Failed locking device", "the kernel is locked down (lockdown mode \"confidentiality\""},
    {"LockdownNone",
     [](FakeSysfs& t, WatchedFiles&) {
       t.Add(MemCard()).Lockdown("[none] integrity confidentiality\n");
     },
     nullptr, ""},
    {"MemoryCardLockedDownUnseen",  // no lockdown file: the mapping's own refusal is the text
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(MemCard());
       f.LockedDown(true);
     },
     "Failed locking device", "cannot map "},
    {"FifoAsRangeFile",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoCard().Fifo("resource0")); },
     "Failed locking device", "resource0 is not a plain file"},
    {"FifosAsAttributes",  // none of them may hold the program up
     [](FakeSysfs& t, WatchedFiles&) {
       t.Add(IoCard().Fifo("enable").Fifo("irq"))
           .Add(IoCard("0000:00:08.0", 0xD000).Fifo("vendor"))
           .Add(IoCard("0000:00:0a.0", 0xE000).Fifo("resource"));
       std::filesystem::create_directories(t.Root() + "/kernel/security");
       mkfifo((t.Root() + "/kernel/security/lockdown").c_str(), 0600);
     },
     "Failed locking device", "0000:00:09.0/enable is not a plain file"},
    {"FifoAsConfig",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoCard().Fifo("config")); },
     "Failed locking device", "0000:00:09.0/config is not a plain file"},
    {"ResourceFileMissing",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoCard().Without("resource0")); },
     "Failed locking device", "resource0 (No such file or directory)"},
    {"MemoryFileShorterThanItsRange",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(MemCard().File("resource0", "abc")); },
     "Failed locking device", "holds 3 bytes, less than its range of 4096"},
    {"BaseRegisterMatchesNoRange",
     [](FakeSysfs& t, WatchedFiles&) { t.Add(IoCard().Bar(0, 0xE001)); },
     "Card does not have all items expected for TIGER320", ""},
    {"ConfigUnreadable",  // the command register cannot be read either
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(IoCard());
       f.Refuse("0000:00:09.0/config", EACCES);
     },
     "Failed locking device", "no permission to read"},
    {"ConfigUnreadableOnAnEnabledFunction",
     [](FakeSysfs& t, WatchedFiles& f) {
       t.Add(IoCard().Enabled(true));
       f.Refuse("0000:00:09.0/config", EACCES);
     },
     "Card does not have all items expected for TIGER320", "no permission to read"},
    {"RangesBeyond32BitsAreNotOffered",
     [](FakeSysfs& t, WatchedFiles&) {
       t.Add(FakeFunction(kCard).Mem(0, 0x380000000000ull, 4096));
     },
     "Card does not have all items expected for TIGER320",
     "0000:00:09.0/resource0 (memory 0x380000000000) lies beyond 32-bit addresses, which this "
     "program cannot use"},
};

INSTANTIATE_TEST_SUITE_P(Trees, Opening, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& p) { return p.param.name; });

// ---- Writes as they reach the card ----

TEST_F(SysfsTest, IoWritesAreOneBytePwritesAtTheRegisterInTheOrderMade) {
  tree_.Add(OtherDevice()).Add(IoCard());
  Start();
  ASSERT_FALSE(TryOpen());
  files_.ClearWrites();
  const std::pair<std::uint32_t, std::uint8_t> made[] = {{3, 0x04}, {3, 0x0C}, {2, 0x2F},
                                                         {3, 0x08}, {3, 0x00}, {2, 0x2E}};
  for (const auto& [offset, value] : made) I2C::CardPortWrite(offset, value);

  const auto writes = files_.Writes();
  ASSERT_EQ(writes.size(), std::size(made));
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].path, tree_.PathOf(kCard, "resource0"));
    EXPECT_EQ(writes[i].offset, made[i].first);
    EXPECT_EQ(writes[i].bytes, std::vector<std::uint8_t>{made[i].second});
  }
  // The file (the card's registers) holds the last byte of each register.
  const std::string regs = tree_.Contents(kCard, "resource0");
  EXPECT_EQ(static_cast<std::uint8_t>(regs[2]), 0x2E);
  EXPECT_EQ(static_cast<std::uint8_t>(regs[3]), 0x00);

  I2C::CloseCardPort(handle_);
  I2C::CardPortWrite(3, 0xFF);  // no card: nothing happens
  EXPECT_EQ(files_.Writes().size(), std::size(made));
  ExpectNothingHeld();
}

// The kernel moves 1, 2 or 4 bytes per pwrite/pread of an I/O range file and nothing past the
// range's end (the watched files refuse the rest as the kernel does): every unit the card library
// asks for arrives whole, and one that would cross the end is not sent at all.
TEST_F(SysfsTest, PortTransfersOfEachUnitArriveWholeAndNoneCrossesTheRangesEnd) {
  tree_.Add(IoCard());
  Start();
  ASSERT_FALSE(TryOpen());
  files_.ClearWrites();
  struct Transfer {
    std::uint32_t offset, bytes, unit;  // unit: 0 byte, 1 word, 2 dword
    std::size_t writes;                 // pwrites that reach the file
  };
  const Transfer transfers[] = {{16, 4, 0, 4}, {32, 4, 1, 2}, {64, 8, 2, 2}, {252, 4, 2, 1},
                                {254, 4, 2, 0}, {255, 2, 1, 0}, {256, 1, 0, 0}};
  std::uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  for (const Transfer& t : transfers) {
    SCOPED_TRACE(t.offset);
    files_.ClearWrites();
    TransferBlock(handle_, I2C::CardPortSlot(), t.offset, false, data, t.bytes, t.unit);
    EXPECT_EQ(files_.Writes().size(), t.writes);
    for (const auto& w : files_.Writes()) EXPECT_EQ(w.bytes.size(), 1u << t.unit);
    std::uint8_t back[8] = {};
    TransferBlock(handle_, I2C::CardPortSlot(), t.offset, true, back, t.bytes, t.unit);
    if (t.writes * (1u << t.unit) == t.bytes) {
      EXPECT_EQ(std::memcmp(back, data, t.bytes), 0);
    } else {
      EXPECT_EQ(back[t.bytes - 1], 0xFF);  // past the end reads as all ones
    }
  }
  EXPECT_EQ(driver_->WriteFault(), "");  // nothing was refused
  I2C::CloseCardPort(handle_);
  ExpectNothingHeld();
}

TEST_F(SysfsTest, MemoryWritesAreStoresIntoTheMappedRangeBelow4GiB) {
  tree_.Add(MemCard());
  Start();
  ASSERT_FALSE(TryOpen());
  const wd::WD_ITEMS& item = handle_->registration.Card.Item[0];
  ASSERT_EQ(item.item, wd::ITEM_MEMORY);
  EXPECT_NE(item.I.Mem.dwUserDirectAddr, 0u);
  EXPECT_EQ(item.I.Mem.dwPhysicalAddr, 0xFEBF0000u);
  EXPECT_EQ(testing_support::MappingsUnder(tree_.Root()), 1u);
  files_.ClearWrites();

  I2C::CardPortWrite(2, 0x2F);
  I2C::CardPortWrite(3, 0x0C);
  I2C::CardPortWrite(4096, 0x77);  // past the range: nowhere
  EXPECT_TRUE(files_.Writes().empty());  // no file write: plain stores
  const std::string regs = tree_.Contents(kCard, "resource0");
  EXPECT_EQ(static_cast<std::uint8_t>(regs[2]), 0x2F);
  EXPECT_EQ(static_cast<std::uint8_t>(regs[3]), 0x0C);
  I2C::CloseCardPort(handle_);
  ExpectNothingHeld();
}

TEST_F(SysfsTest, OnlyAFunctionThatDoesNotDecodeIsEnabledAndOnlyOnce) {
  // Enabled by a driver before; never enabled but decoding (as the firmware leaves most); neither;
  // of an I/O and a memory range, decoding both, only the I/O one, only the memory one.
  tree_.Add(IoCard("0000:00:08.0", 0xB000).Enabled(true))
      .Add(IoCard(kCard).Decodes(true))
      .Add(IoCard("0000:00:0a.0", 0xD000).Decodes(false))
      .Add(IoMemCard("0000:00:0b.0", 0xE000, 0xFEB00000).Command(0x0003))
      .Add(IoMemCard("0000:00:0c.0", 0xE100, 0xFEB10000).Command(0x0101))
      .Add(IoMemCard("0000:00:0d.0", 0xE200, 0xFEB20000).Command(0x0002));
  files_.Capable(true);
  Start();
  // In bus order: the enable writes each open makes.
  const std::size_t enables[] = {0, 0, 1, 0, 1, 1};
  for (std::uint32_t index = 0; index < std::size(enables); ++index) {
    SCOPED_TRACE(index);
    files_.ClearWrites();
    CardHandle* card = nullptr;
    ASSERT_TRUE(OpenCard(card, 0xE159, 0x0001, index)) << CardLibError;
    EXPECT_EQ(files_.WritesTo("/enable").size(), enables[index]);
    CloseCard(card);
  }
  // Enabled once, it stays so; closing leaves it enabled (a transmitter left running runs on).
  EXPECT_EQ(tree_.Contents("0000:00:0a.0", "enable"), "1\n");
  EXPECT_EQ(static_cast<std::uint8_t>(tree_.Contents("0000:00:0a.0", "config")[4]) & 3, 3);
  files_.ClearWrites();
  CardHandle* again = nullptr;
  ASSERT_TRUE(OpenCard(again, 0xE159, 0x0001, 2)) << CardLibError;
  CloseCard(again);
  EXPECT_TRUE(files_.WritesTo("/enable").empty());
  ExpectNothingHeld();
}

// Another function that claims the same range (a stale or mirrored resource list) comes first in
// bus order: the open writes through the card's own files, the one the card list names.
TEST_F(SysfsTest, TheOpenWritesThroughTheScannedFunctionsOwnFiles) {
  tree_.Add(FakeFunction("0000:00:01.0").Ids(0x8086, 0x7113).Io(0, 0xC000, 256)).Add(IoCard());
  Start();
  ASSERT_FALSE(TryOpen());
  files_.ClearWrites();
  I2C::CardPortWrite(3, 0x5A);
  const auto writes = files_.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, tree_.PathOf(kCard, "resource0"));
  EXPECT_EQ(static_cast<std::uint8_t>(tree_.Contents(kCard, "resource0")[3]), 0x5A);
  EXPECT_EQ(tree_.Contents("0000:00:01.0", "resource0")[3], '\0');
  I2C::CloseCardPort(handle_);
  ExpectNothingHeld();
}

// Writes the kernel refuses are seen: the first is kept for the card object and said once.
TEST_F(SysfsTest, ARefusedRegisterWriteIsKeptAndSaidOnce) {
  tree_.Add(IoCard());  // no lockdown file: nothing tells before the first write
  files_.LockedDown(true);
  Start();
  ASSERT_FALSE(TryOpen());
  EXPECT_EQ(driver_->WriteFault(), "");
  ::testing::internal::CaptureStderr();
  I2C::CardPortWrite(3, 0x5A);
  I2C::CardPortWrite(2, 0x2F);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string fault = "the kernel refused a write to " + tree_.PathOf(kCard, "resource0") +
                            " (Operation not permitted), so the card does not get what this "
                            "program sends; a locked-down kernel (Secure Boot) refuses such writes";
  EXPECT_EQ(driver_->WriteFault(), fault);
  EXPECT_EQ(said, "Skyfon card: " + fault + ".\n");
  I2C::CloseCardPort(handle_);
  // A new open starts afresh.
  files_.LockedDown(false);
  ASSERT_FALSE(TryOpen());
  EXPECT_EQ(driver_->WriteFault(), "");
  I2C::CloseCardPort(handle_);
  ExpectNothingHeld();
}

TEST_F(SysfsTest, TheFirstCardInBusOrderIsOpenedWhateverTheFolderOrder) {
  // Made in reverse order; domain 1 comes after every function of domain 0.
  tree_.Add(IoCard("0001:00:01.0", 0xE000)).Add(IoCard("0000:02:00.0", 0xD000)).Add(IoCard("0000:00:1f.1", 0xC000));
  Start();
  ASSERT_FALSE(TryOpen());
  EXPECT_EQ(handle_->pciSlot.dwBus, 0u);
  EXPECT_EQ(handle_->pciSlot.dwSlot, 0x1Fu);
  EXPECT_EQ(handle_->pciSlot.dwFunction, 1u);
  EXPECT_EQ(handle_->registration.Card.Item[0].I.IO.dwAddr, 0xC000u);

  const wd::DeviceHandle h = wd::WD_Open();
  auto scan = std::make_unique<wd::WD_PCI_SCAN_CARDS>();
  std::memset(scan.get(), 0, sizeof *scan);
  scan->searchId = {0xE159, 0x0001};
  wd::WD_PciScanCards(h, scan.get());
  wd::WD_Close(h);
  ASSERT_EQ(scan->dwCards, 3u);
  EXPECT_EQ(scan->cardSlot[1].dwBus, 2u);
  EXPECT_EQ(scan->cardSlot[2].dwBus, 0x100u);  // domain 1, bus 0
  I2C::CloseCardPort(handle_);
  ExpectNothingHeld();
}

TEST_F(SysfsTest, CardInfoListsEachPresentRangeAndTheInterrupt) {
  tree_.Add(FakeFunction(kCard).Io(0, 0xC000, 256).Mem(2, 0xFEBF0000, 4096).Irq(19));
  Start();
  const wd::DeviceHandle h = wd::WD_Open();
  auto info = std::make_unique<wd::WD_PCI_CARD_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->pciSlot = {0, 9, 0};
  wd::WD_PciGetCardInfo(h, info.get());
  wd::WD_Close(h);
  ASSERT_EQ(info->Card.dwItems, 3u);
  EXPECT_EQ(info->Card.Item[0].item, wd::ITEM_IO);
  EXPECT_EQ(info->Card.Item[0].I.IO.dwAddr, 0xC000u);
  EXPECT_EQ(info->Card.Item[0].I.IO.dwBytes, 256u);
  EXPECT_EQ(info->Card.Item[1].item, wd::ITEM_MEMORY);
  EXPECT_EQ(info->Card.Item[1].I.Mem.dwPhysicalAddr, 0xFEBF0000u);
  EXPECT_EQ(info->Card.Item[1].I.Mem.dwBytes, 4096u);
  EXPECT_EQ(info->Card.Item[2].item, wd::ITEM_INTERRUPT);
  EXPECT_EQ(info->Card.Item[2].I.Int.dwInterrupt, 19u);
}

TEST_F(SysfsTest, BothBuildsAcceptTheBackendsInterfaceLevel) {
  tree_.Add(IoCard());
  Start();
  wd::DeviceHandle h = wd::INVALID_HANDLE_VALUE;
  EXPECT_TRUE(CheckDriver(h));
  wd::WD_VERSION version;
  std::memset(&version, 0, sizeof version);
  wd::WD_Version(h, &version);
  wd::WD_Close(h);
  EXPECT_EQ(version.dwVer, sysfs::kInterfaceLevel);
  EXPECT_GE(version.dwVer, BuildProfile.MinDriverVersion);
}

// ---- Two programs, one card ----

TEST_F(SysfsTest, ACardHeldByAnotherProgramIsRefusedUntilItIsGivenBack) {
  tree_.Add(IoCard());
  // The other program: a backend of its own over the same files (its own descriptors and lock).
  sysfs::SysfsDriver other(tree_.Root());
  const wd::DriverDevice* mine = wd::SetActiveDriver(&other);
  CardHandle* theirs = nullptr;
  ASSERT_TRUE(I2C::OpenCardPort(theirs));
  I2C::CloseCardPort(nullptr);  // CardPort is ours; the other program keeps its card open
  wd::SetActiveDriver(const_cast<wd::DriverDevice*>(mine));

  Start();
  const std::optional<std::string> error = TryOpen();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Failed locking device: 0000:00:09.0 is held by another program (is another "
                    "copy of this program running?)");
  // Ours gave back everything; the one descriptor left under the tree is the other program's.
  EXPECT_EQ(driver_->LiveRegistrations(), 0u);
  EXPECT_EQ(driver_->OpenHandles(), 0u);
  EXPECT_EQ(files_.OpenFiles(), 0u);
  EXPECT_EQ(testing_support::OpenDescriptorsUnder(tree_.Root()), 1u);

  wd::SetActiveDriver(&other);
  CloseCard(theirs);
  wd::SetActiveDriver(driver_.get());
  EXPECT_FALSE(TryOpen());
  I2C::CloseCardPort(handle_);
  ExpectNothingHeld();
}

// ---- No permission, as the kernel refuses it ----

// Runs `body` as a user without privileges (root bypasses permission bits): in a child that
// drops to nobody when this process is root, else here. Returns what `body` returned.
std::string AsUnprivilegedUser(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      text = "cannot drop privileges";
    } else {
      text = body();
    }
    [[maybe_unused]] const auto n = write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

TEST_F(SysfsTest, WithoutPermissionOnTheResourceFileTheTextNamesItAndTheUdevRule) {
  // As the kernel makes them: the range files root's alone (0600, root-owned, refused to the
  // unprivileged child); a tester who is not root owns the fake files, so they get no bits at all.
  tree_.Add(IoCard().Mode("resource0", geteuid() == 0 ? 0600 : 0000));
  Start();
  const std::string text = AsUnprivilegedUser([this] {
    const std::optional<std::string> error = TryOpen();
    std::ostringstream out;
    out << (error ? *error : "opened") << "|" << testing_support::OpenDescriptorsUnder(tree_.Root())
        << "|" << driver_->LiveRegistrations() << "|" << driver_->OpenHandles();
    return out.str();
  });
  EXPECT_EQ(text, "Failed locking device: no permission to open " + tree_.PathOf(kCard, "resource0") +
                      "; install the udev rule 60-skyfon-pci.rules and join its group (see the "
                      "README, \"The real card on Linux\")|0|0|0");
}

// The project's udev rule, its command run on a fake function as udev runs it (as root; the group
// named in it replaced by the test user's group): afterwards a user without privileges, but in
// the group, opens the card whose files the kernel made root's alone, on a function that neither
// a driver nor the firmware enabled.
std::string UdevRuleCommand(const std::string& folder, const std::string& group) {
  std::ifstream in(std::string(SKYFON_SOURCE_DIR) + "/udev/60-skyfon-pci.rules");
  std::string rule, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') rule += line.back() == '\\' ? line.substr(0, line.size() - 1) : line;
  }
  EXPECT_NE(rule.find("ACTION==\"add\", SUBSYSTEM==\"pci\", ATTR{vendor}==\"0xe159\", "
                      "ATTR{device}==\"0x0001\""),
            std::string::npos)
      << rule;
  const std::size_t run = rule.find("RUN+=\"");
  if (run == std::string::npos) return "false";
  std::string command = rule.substr(run + 6, rule.rfind('"') - run - 6);
  // udev's substitutions: %S%p the function's folder, $$ a dollar sign.
  command.replace(command.find("%S%p"), 4, folder);
  for (std::size_t at; (at = command.find("$$")) != std::string::npos;) command.replace(at, 2, "$");
  for (std::size_t at; (at = command.find(" skyfon ")) != std::string::npos;) {
    command.replace(at, 8, " " + group + " ");
  }
  return command;
}

TEST_F(SysfsTest, TheUdevRuleOpensTheCardToItsGroup) {
  tree_.Add(FakeFunction(kCard).Io(0, 0xC000, 256).Mem(2, 0xFEBF0000, 4096).Irq(11)
                .Enabled(false).Decodes(false)
                .Mode("resource0", 0600).Mode("resource2", 0600).Mode("config", 0644).Mode("enable", 0644));
  const gid_t gid = geteuid() == 0 ? 65534 : getegid();
  const group* g = getgrgid(gid);
  ASSERT_NE(g, nullptr);
  const std::string command = UdevRuleCommand(tree_.Folder(kCard), g->gr_name);
  // Run twice, as a second "add" (udevadm trigger) does: the same result.
  for (int run = 0; run < 2; ++run) ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* file : {"resource0", "resource2"}) {
    struct stat st {};
    ASSERT_EQ(stat(tree_.PathOf(kCard, file).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, gid) << file;
    EXPECT_EQ(st.st_mode & 060, 060u) << file;
  }
  // The group gets the range files only: not `config` (base address registers and command
  // register of every such function), not `enable`, nothing else.
  for (const char* file : {"config", "enable", "vendor", "resource"}) {
    struct stat st {};
    ASSERT_EQ(stat(tree_.PathOf(kCard, file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 020, 0u) << file;
  }
  EXPECT_EQ(tree_.Contents(kCard, "enable"), "1\n");  // enabled by the rule, as root

  Start();
  const std::string text = AsUnprivilegedUser([this] {
    const std::optional<std::string> error = TryOpen();
    if (error) return *error;
    I2C::CardPortWrite(3, 0x5A);
    I2C::CloseCardPort(handle_);
    return std::string("opened");
  });
  EXPECT_EQ(text, "opened");
  EXPECT_EQ(static_cast<std::uint8_t>(tree_.Contents(kCard, "resource0")[3]), 0x5A);
  EXPECT_TRUE(files_.WritesTo("/enable").empty());  // nothing left for the user to enable
}

// A function announced before the kernel made its range files (hot-plug, rescan): the rule waits
// for them, and leaves a function alone that a kernel driver serves.
TEST_F(SysfsTest, TheUdevRuleWaitsForRangeFilesAndLeavesADriversFunctionAlone) {
  tree_.Add(IoCard().Without("resource0").Enabled(false))
      .Add(IoCard("0000:00:0a.0", 0xD000).BoundTo("snd_tiger").Enabled(false));
  const gid_t gid = geteuid() == 0 ? 65534 : getegid();
  const group* g = getgrgid(gid);
  ASSERT_NE(g, nullptr);
  // The range file comes once the rule is waiting for it: the rule tells by its first look.
  const std::string marker = tree_.Root() + "/looked";
  std::string command = UdevRuleCommand(tree_.Folder(kCard), g->gr_name);
  command = "( " + command + " ) & p=$!; until [ -e " + marker +
            " ] || ! kill -0 $p 2>/dev/null; do sleep 0.05; done; touch " +
            tree_.PathOf(kCard, "resource0") + "; wait $p";
  // The rule's first look at the list of ranges leaves a mark.
  const std::string look = "done < resource;";
  ASSERT_NE(command.find(look), std::string::npos);
  command.replace(command.find(look), look.size(), look + " touch " + marker + ";");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  struct stat st {};
  ASSERT_EQ(stat(tree_.PathOf(kCard, "resource0").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(tree_.Contents(kCard, "enable"), "1\n");

  ASSERT_EQ(std::system(UdevRuleCommand(tree_.Folder("0000:00:0a.0"), g->gr_name).c_str()), 0);
  EXPECT_EQ(tree_.Contents("0000:00:0a.0", "enable"), "0\n");
}

// ---- The card list ----

TEST_F(SysfsTest, CardListShowsRangesDriverAndWhetherEachMayBeOpened) {
  tree_.Add(OtherDevice())
      .Add(IoCard().BoundTo("snd_tiger"))
      .Add(FakeFunction("0000:00:0a.0").Io(0, 0xD000, 256).Mem(1, 0xFEBF0000, 4096).Irq(10));
  Start();
  std::ostringstream out;
  EXPECT_EQ(ListCards(out, 0xE159, 0x0001), 0);
  const std::string list = out.str();
  const std::string expected[] = {
      "Cards with vendor 0xE159 and device 0x0001 (" + std::string(BuildProfile.AppTitle) + ")\n",
      "Driver: version 800 (Linux PCI sysfs, interface level 8.00)\n",
      "Card 0 (the one this program opens): bus 0, slot 9, function 0\n"
      "  sysfs folder: " + tree_.Folder(kCard) + "\n"
      "  kernel driver: snd_tiger\n"
      "  enable: 0, command register: 0x0103\n"
      "  resource0: I/O 0xC000, 256 bytes, read/write for this user\n"
      "  I/O 0xC000, 256 bytes\n"
      "  interrupt 11\n"
      "  may open: no, 0000:00:09.0 is claimed by the kernel driver 'snd_tiger'",
      "Card 1: bus 0, slot 10, function 0\n"
      "  sysfs folder: " + tree_.Folder("0000:00:0a.0") + "\n"
      "  kernel driver: none\n"
      "  enable: 0, command register: 0x0103\n"
      "  resource0: I/O 0xD000, 256 bytes, read/write for this user\n"
      "  resource1: memory 0xFEBF0000, 4096 bytes, read/write for this user\n"
      "  I/O 0xD000, 256 bytes\n"
      "  memory 0xFEBF0000, 4096 bytes\n"
      "  interrupt 10\n"
      "  may open: yes\n",
  };
  std::size_t at = 0;
  for (const std::string& part : expected) {
    const std::size_t found = list.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing, in order:\n" << part << "\nin:\n" << list;
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_EQ(list.find("0x8086"), std::string::npos) << list;
  ExpectNothingHeld();  // the check took nothing
}

TEST_F(SysfsTest, CardListWithoutCardsOrPciFolderSaysSoAndFails) {
  tree_.Add(OtherDevice());
  Start();
  std::ostringstream out;
  EXPECT_EQ(ListCards(out, 0xE159, 0x0001), 1);
  EXPECT_NE(out.str().find("No card found: no PCI function with vendor 0xE159"), std::string::npos)
      << out.str();
  std::filesystem::remove_all(tree_.Root() + "/bus");
  std::ostringstream none;
  EXPECT_EQ(ListCards(none, 0xE159, 0x0001), 1);
  EXPECT_NE(none.str().find("The driver cannot be opened: the PCI device folder"), std::string::npos)
      << none.str();
}

// ---- Reading the kernel's files ----

TEST(SysfsFiles, FunctionNamesAndResourceLines) {
  sysfs::FunctionAddress a;
  EXPECT_TRUE(sysfs::ParseFunctionName("0000:03:1f.7", a));
  EXPECT_EQ(a.bus, 3u);
  EXPECT_EQ(a.slot, 0x1Fu);
  EXPECT_EQ(a.function, 7u);
  EXPECT_EQ(a.Name(), "0000:03:1f.7");
  for (const char* odd : {"0000:03:20.0", "0000:03:1f.8", "0000:3:1f.7", "0000:03:1f", "pci0000:00",
                          "0000:03:1f.7x", "", "zzzz:03:1f.7"}) {
    EXPECT_FALSE(sysfs::ParseFunctionName(odd, a)) << odd;
  }
  const auto lines = sysfs::ParseResources(
      "0x000000000000c000 0x000000000000c0ff 0x0000000000040101\n"
      "0x00000000febf0000 0x00000000febf0fff 0x0000000000040200\n"
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
      "garbage\n"
      "0x1 0x2\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].Present() && lines[0].IsIo() && lines[0].Size() == 256);
  EXPECT_TRUE(lines[1].Present() && lines[1].IsMemory() && lines[1].start == 0xFEBF0000u);
  EXPECT_FALSE(lines[2].Present());
  EXPECT_FALSE(lines[3].Present());
  EXPECT_FALSE(lines[4].Present());
}

}  // namespace
}  // namespace skyfon
