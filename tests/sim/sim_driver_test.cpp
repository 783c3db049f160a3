// The simulated driver answering raw records at the kernel driver's byte offsets: what it accepts,
// what it refuses, what it claims and maps, and that it never reaches outside a record, a claimed
// range or a buffer the process owns.
#include "sim/sim_driver.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hw/addr32.hpp"
#include "hw/build_profile.hpp"
#include "sim/scenarios.hpp"

namespace skyfon::sim {
namespace {

const RecordLayout& L = BuildLayout();
constexpr std::uint32_t kFnTransfer = 0x903, kFnVersion = 0x910, kFnCardInfo = 0x90F,
                        kFnConfigDump = 0x91A, kFnUnregister = 0x92B;

std::uint32_t Code(std::uint32_t function) { return (0x9538u << 16) | (function << 2) | 3u; }

// Talks to a simulated driver with raw byte records, as the kernel driver would be talked to.
class RawClient {
 public:
  explicit RawClient(SimDriver& driver) : driver_(driver), handle_(driver.Open(L.devicePath)) {}
  ~RawClient() { driver_.Close(handle_); }
  bool Call(std::uint32_t function, std::vector<unsigned char>& record) {
    std::uint32_t status = 0xFFFFFFFF;
    const bool ok = driver_.Control(handle_, Code(function), record.data(),
                                    static_cast<std::uint32_t>(record.size()),
                                    L.statusBytes ? &status : nullptr, L.statusBytes);
    if (ok && L.statusBytes) {
      EXPECT_EQ(status, 0u);
    }
    return ok;
  }
  wd::DeviceHandle handle() const { return handle_; }

 private:
  SimDriver& driver_;
  wd::DeviceHandle handle_;
};

std::vector<unsigned char> Scan(RawClient& client, std::uint32_t vendor, std::uint32_t device) {
  std::vector<unsigned char> scan(L.scanSize, 0);
  StoreU32(scan.data(), L.scanVendorId, vendor);
  StoreU32(scan.data(), L.scanDeviceId, device);
  EXPECT_TRUE(client.Call(L.scanFunction, scan));
  return scan;
}

// Card info of a slot, turned into a registration record.
std::vector<unsigned char> RegistrationFor(RawClient& client, std::uint32_t bus, std::uint32_t slot) {
  std::vector<unsigned char> info(L.infoSize, 0);
  StoreU32(info.data(), L.infoSlot, bus);
  StoreU32(info.data(), L.infoSlot + 4, slot);
  EXPECT_TRUE(client.Call(kFnCardInfo, info));
  std::vector<unsigned char> reg(L.registerSize, 0);
  std::memcpy(reg.data() + L.registerCard, info.data() + L.infoCard, L.cardSize);
  return reg;
}

unsigned char* Item(std::vector<unsigned char>& reg, std::uint32_t i) {
  return reg.data() + L.registerCard + L.cardItem + L.itemSize * i;
}

TEST(SimDriver, OpensOnlyTheBuildsDevicePathAndCountsHandles) {
  auto driver = SimDriverBuilder().Build();
  EXPECT_EQ(driver->Open(BuildProfile.Year == 2005 ? "\\\\.\\WINDRVR6" : "\\\\.\\WINDRVR"),
            wd::kInvalidDeviceHandle);
  EXPECT_EQ(driver->Open(nullptr), wd::kInvalidDeviceHandle);
  const wd::DeviceHandle a = driver->Open(L.devicePath);
  const wd::DeviceHandle b = driver->Open(L.devicePath);
  EXPECT_NE(a, b);
  EXPECT_EQ(driver->OpenHandles(), 2u);
  driver->Close(a);
  driver->Close(a);  // twice: harmless
  EXPECT_EQ(driver->OpenHandles(), 1u);
  driver->Close(b);
  EXPECT_EQ(driver->OpenHandles(), 0u);
  EXPECT_EQ(driver->DeviceOpens(), 2u);

  auto absent = SimDriverBuilder().Absent().Build();
  EXPECT_EQ(absent->Open(L.devicePath), wd::kInvalidDeviceHandle);
}

TEST(SimDriver, RefusesMalformedCallsWithoutTouchingTheRecord) {
  auto driver = SimDriverBuilder().Version(900).Build();
  RawClient client(*driver);
  std::uint32_t status = 0;
  struct Case {
    const char* name;
    wd::DeviceHandle handle;
    std::uint32_t code, size;
    bool withStatus;
  } const cases[] = {
      {"closed handle", client.handle() + 100, Code(kFnVersion), L.versionSize, L.statusBytes != 0},
      {"wrong device type", client.handle(), Code(kFnVersion) ^ 0x10000u, L.versionSize, L.statusBytes != 0},
      {"unknown function", client.handle(), Code(0x999), L.versionSize, L.statusBytes != 0},
      {"other generation's scan", client.handle(),
       Code(L.scanFunction == 0x90E ? 0x9A3 : 0x90E), L.scanSize, L.statusBytes != 0},
      {"short record", client.handle(), Code(kFnVersion), L.versionSize - 4, L.statusBytes != 0},
      {"status buffer of the other generation", client.handle(), Code(kFnVersion), L.versionSize,
       L.statusBytes == 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> record(L.scanSize + 64, 0xCC);
    EXPECT_FALSE(driver->Control(c.handle, c.code, record.data(), c.size,
                                 c.withStatus ? &status : nullptr, c.withStatus ? 4 : 0));
    for (unsigned char b : record) ASSERT_EQ(b, 0xCC);
    EXPECT_FALSE(driver->Calls().back().accepted);
  }
  std::vector<unsigned char> version(L.versionSize, 0);
  ASSERT_TRUE(client.Call(kFnVersion, version));
  EXPECT_EQ(LoadU32(version.data(), L.versionDwVer), 900u);
  EXPECT_EQ(version[L.versionCVer + L.versionCVerBytes - 1], 0) << "text ends inside the record";
  EXPECT_NE(version[L.versionCVer], 0);
}

TEST(SimDriver, ScansInBusOrderAndWithinTheRecord) {
  SimDriverBuilder builder;
  for (std::uint32_t i = 0; i < L.scanCapacity + 5; ++i) {
    builder.Card(SimCardBuilder().Location(i / 32, i % 32, 0).IoItem(0x1000 + 16 * i, 16));
  }
  builder.Card(SimCardBuilder().Ids(0x8086, 0x2000).Location(9, 9, 1));
  auto driver = builder.Build();
  RawClient client(*driver);

  std::vector<unsigned char> tigers = Scan(client, 0xE159, 0x0001);
  EXPECT_EQ(LoadU32(tigers.data(), L.scanDwCards), L.scanCapacity);
  const std::uint32_t last = L.scanCapacity - 1;
  EXPECT_EQ(LoadU32(tigers.data(), L.scanCardSlot + L.slotSize * last + 4), last % 32);
  EXPECT_EQ(LoadU32(tigers.data(), L.scanCardId + L.idSize * last), 0xE159u);

  std::vector<unsigned char> other = Scan(client, 0x8086, 0x2000);
  EXPECT_EQ(LoadU32(other.data(), L.scanDwCards), 1u);
  EXPECT_EQ(LoadU32(other.data(), L.scanCardSlot + 8), 1u);
  std::vector<unsigned char> none = Scan(client, 0x1234, 0x5678);
  EXPECT_EQ(LoadU32(none.data(), L.scanDwCards), 0u);
}

TEST(SimDriver, RegistrationClaimsMapsAndIsGivenBack) {
  auto driver = SimDriverBuilder()
                    .Card(SimCardBuilder().Location(0, 9, 0).MemItem(0xFEBF0000, 256).IoItem(0xC000, 64).IrqItem(11))
                    .Build();
  const std::size_t blocks = addr32::LiveBlocks();
  RawClient client(*driver);
  std::vector<unsigned char> reg = RegistrationFor(client, 0, 9);
  EXPECT_EQ(LoadU32(reg.data(), L.registerCard + L.cardDwItems), 3u);
  EXPECT_EQ(LoadU32(Item(reg, 0), L.memPhysical), 0xFEBF0000u);
  EXPECT_EQ(LoadU32(Item(reg, 1), L.ioAddr), 0xC000u);
  EXPECT_EQ(LoadU32(Item(reg, 2), L.intInterrupt), 11u);

  std::vector<unsigned char> second = reg;
  ASSERT_TRUE(client.Call(L.registerFunction, reg));
  const std::uint32_t hCard = LoadU32(reg.data(), L.registerHCard);
  EXPECT_NE(hCard, 0u);
  const std::uint32_t user = LoadU32(Item(reg, 0), L.memUserDirect);
  EXPECT_TRUE(addr32::IsLiveBlock(user, 256)) << "mapped into the process below 4 GiB";
  EXPECT_EQ(driver->Card(0).Memory(0).data(), addr32::FromWord(user));
  EXPECT_EQ(driver->LiveRegistrations(), 1u);
  EXPECT_EQ(driver->Registrations()[0].itemKinds, (std::vector<std::uint32_t>{2, 3, 1}));

  ASSERT_TRUE(client.Call(L.registerFunction, second));
  EXPECT_EQ(LoadU32(second.data(), L.registerHCard), 0u) << "a claimed card is not claimed twice";

  ASSERT_TRUE(client.Call(kFnUnregister, reg));
  EXPECT_EQ(driver->LiveRegistrations(), 0u);
  EXPECT_TRUE(driver->Card(0).Memory(0).empty());
  EXPECT_EQ(addr32::LiveBlocks(), blocks);
  ASSERT_TRUE(client.Call(kFnUnregister, reg));  // again: nothing happens
}

TEST(SimDriver, ResourcesOfNoCardOrARefusingCardAreNotClaimed) {
  auto driver = SimDriverBuilder()
                    .Card(SimCardBuilder().Location(0, 9, 0).IoItem(0xC000, 64))
                    .Card(SimCardBuilder().Location(0, 10, 0).IoItem(0xD000, 64).RefuseRegistration())
                    .Build();
  RawClient client(*driver);
  std::vector<unsigned char> foreign = RegistrationFor(client, 0, 9);
  StoreU32(Item(foreign, 0), L.ioAddr, 0xE000);
  ASSERT_TRUE(client.Call(L.registerFunction, foreign));
  EXPECT_EQ(LoadU32(foreign.data(), L.registerHCard), 0u);
  std::vector<unsigned char> refused = RegistrationFor(client, 0, 10);
  ASSERT_TRUE(client.Call(L.registerFunction, refused));
  EXPECT_EQ(LoadU32(refused.data(), L.registerHCard), 0u);
  // dwItems beyond the record's room: read no further than the record.
  std::vector<unsigned char> odd = RegistrationFor(client, 0, 9);
  StoreU32(odd.data(), L.registerCard + L.cardDwItems, 0xFFFFFFFF);
  ASSERT_TRUE(client.Call(L.registerFunction, odd));
  EXPECT_NE(LoadU32(odd.data(), L.registerHCard), 0u);
  EXPECT_EQ(driver->Registrations()[0].itemKinds.size(), L.cardItemCapacity);
  EXPECT_EQ(driver->Registrations()[0].dwItems, 0xFFFFFFFFu);
}

// fCheckLockOnly only asks whether the card could be claimed; a registration option this driver
// does not know is refused. Neither claims or maps anything.
TEST(SimDriver, RegistrationHonoursCheckLockOnlyAndOptions) {
  struct Case {
    const char* name;
    std::uint32_t checkLockOnly, options;
    bool claims;
    std::uint32_t hCard;  // when nothing is claimed
  } const cases[] = {
      {"claim", 0, 0, true, 0},
      {"check only", 1, 0, false, 1},
      {"check only, any non-zero", 0xFFFFFFFF, 0, false, 1},
      {"an option", 0, 1, false, 0},
      {"check only with an option", 1, 0x10, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = SimDriverBuilder()
                      .Card(SimCardBuilder().Location(0, 9, 0).MemItem(0xFEBF0000, 256).IoItem(0xC000, 64))
                      .Build();
    const std::size_t blocks = addr32::LiveBlocks();
    RawClient client(*driver);
    std::vector<unsigned char> reg = RegistrationFor(client, 0, 9);
    StoreU32(reg.data(), L.registerCheckLockOnly, c.checkLockOnly);
    StoreU32(reg.data(), L.registerOptions, c.options);
    ASSERT_TRUE(client.Call(L.registerFunction, reg));
    const std::uint32_t hCard = LoadU32(reg.data(), L.registerHCard);
    if (c.claims) {
      EXPECT_NE(hCard, 0u);
      EXPECT_EQ(driver->LiveRegistrations(), 1u);
      EXPECT_NE(LoadU32(Item(reg, 0), L.memUserDirect), 0u);
      ASSERT_TRUE(client.Call(kFnUnregister, reg));
    } else {
      EXPECT_EQ(hCard, c.hCard);
      EXPECT_EQ(driver->LiveRegistrations(), 0u);
      EXPECT_EQ(LoadU32(Item(reg, 0), L.memUserDirect), 0u);
      EXPECT_TRUE(driver->Card(0).Memory(0).empty());
    }
    EXPECT_EQ(addr32::LiveBlocks(), blocks);
  }
  // A card that refuses to be claimed is reported so to a check as well.
  auto driver = SimDriverBuilder()
                    .Card(SimCardBuilder().Location(0, 9, 0).IoItem(0xC000, 64).RefuseRegistration())
                    .Build();
  RawClient client(*driver);
  std::vector<unsigned char> reg = RegistrationFor(client, 0, 9);
  StoreU32(reg.data(), L.registerCheckLockOnly, 1);
  ASSERT_TRUE(client.Call(L.registerFunction, reg));
  EXPECT_EQ(LoadU32(reg.data(), L.registerHCard), 0u);
}

// The chip's AUX registers lie in its first active address space (the lowest base address
// register holding one of its ranges), whatever the order of the driver's item list.
TEST(SimDriver, AuxRegistersLieInTheLowestActiveAddressSpace) {
  struct Case {
    const char* name;
    std::uint32_t firstItem, secondItem;
  } const cases[] = {{"lowest register's range listed first", 0xC000, 0xD000},
                     {"lowest register's range listed second", 0xD000, 0xC000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = SimDriverBuilder()
                      .Card(SimCardBuilder().Location(0, 9, 0)
                                .IoItem(c.firstItem, 16).IoItem(c.secondItem, 16)
                                .Bar(0, 0xC001).Bar(1, 0xD001))
                      .Build();
    RawClient client(*driver);
    std::vector<unsigned char> reg = RegistrationFor(client, 0, 9);
    ASSERT_TRUE(client.Call(L.registerFunction, reg));
    auto* data = static_cast<std::uint8_t*>(addr32::Allocate(1));
    auto write = [&](std::uint32_t port, std::uint8_t value, std::uint32_t options = 0) {
      *data = value;
      std::vector<unsigned char> t(L.transferSize, 0);
      StoreU32(t.data(), L.transferCmd, 23);
      StoreU32(t.data(), L.transferPort, port);
      StoreU32(t.data(), L.transferBytes, 1);
      StoreU32(t.data(), L.transferAutoinc, 1);
      StoreU32(t.data(), L.transferOptions, options);
      StoreU32(t.data(), L.transferData, addr32::ToWord(data));
      EXPECT_TRUE(client.Call(kFnTransfer, t));
    };
    write(0xD002, 0x11);  // the other range: a register, but no AUX pin
    write(0xC002, 0x2F);
    write(0xC003, 0x0C, 1);  // an option this driver does not know: nothing transferred
    EXPECT_EQ(driver->Card(0).Aux().WritesTo(2), std::vector<std::uint8_t>{0x2F});
    EXPECT_TRUE(driver->Card(0).Aux().WritesTo(3).empty());
    const std::size_t other = c.firstItem == 0xD000 ? 0 : 1;
    EXPECT_EQ(driver->Card(0).IoRegisters(other)[2], 0x11);
    EXPECT_EQ(driver->Card(0).IoRegisters(1 - other)[3], 0);
    addr32::Free(data);
  }
}

TEST(SimDriver, ConfigurationReadsReachOnlyBuffersTheProcessOwns) {
  auto driver = SimDriverBuilder()
                    .Card(SimCardBuilder().Location(0, 9, 0).IoItem(0xC000, 64)
                              .Bar(0, 0xC001).Bar(5, 0xFE000000).Rom(0xFFF00001))
                    .Build();
  RawClient client(*driver);
  auto* buffer = static_cast<std::uint32_t*>(addr32::Allocate(4));
  auto read = [&](std::uint32_t word, std::uint32_t offset, std::uint32_t bytes) {
    std::vector<unsigned char> dump(L.dumpSize, 0);
    StoreU32(dump.data(), L.dumpSlot + 4, 9);
    StoreU32(dump.data(), L.dumpBuffer, word);
    StoreU32(dump.data(), L.dumpOffset, offset);
    StoreU32(dump.data(), L.dumpBytes, bytes);
    StoreU32(dump.data(), L.dumpIsRead, 1);
    EXPECT_TRUE(client.Call(kFnConfigDump, dump));
    return LoadU32(dump.data(), L.dumpResult);
  };
  struct Case {
    std::uint32_t offset, value;
  } const cases[] = {{0x00, 0x0001E159}, {0x10, 0xC001}, {0x14, 0}, {0x24, 0xFE000000}, {0x30, 0xFFF00001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    *buffer = 0xDEADBEEF;
    EXPECT_EQ(read(addr32::ToWord(buffer), c.offset, 4), 0u);
    EXPECT_EQ(*buffer, c.value);
  }
  *buffer = 0xDEADBEEF;
  EXPECT_NE(read(addr32::ToWord(buffer), 0x10, 8), 0u) << "more than the buffer holds";
  EXPECT_NE(read(0x1000, 0x10, 4), 0u) << "not the process's buffer";
  EXPECT_EQ(*buffer, 0xDEADBEEFu);
  addr32::Free(buffer);
}

TEST(SimDriver, PortTransfersReachOnlyClaimedRegisters) {
  auto driver = SimDriverBuilder()
                    .Card(SimCardBuilder().Location(0, 9, 0).IoItem(0xC000, 4).Bar(0, 0xC001))
                    .Build();
  RawClient client(*driver);
  auto* data = static_cast<std::uint8_t*>(addr32::Allocate(8));
  auto transfer = [&](std::uint32_t cmd, std::uint32_t port, std::uint32_t bytes, std::uint32_t autoinc) {
    std::vector<unsigned char> t(L.transferSize, 0);
    StoreU32(t.data(), L.transferCmd, cmd);
    StoreU32(t.data(), L.transferPort, port);
    StoreU32(t.data(), L.transferBytes, bytes);
    StoreU32(t.data(), L.transferAutoinc, autoinc);
    StoreU32(t.data(), L.transferData, addr32::ToWord(data));
    EXPECT_TRUE(client.Call(kFnTransfer, t));
  };
  for (int i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  transfer(23, 0xC002, 1, 1);
  EXPECT_TRUE(driver->Card(0).IoRegisters(0)[2] == 0) << "not claimed yet";

  std::vector<unsigned char> reg = RegistrationFor(client, 0, 9);
  ASSERT_TRUE(client.Call(L.registerFunction, reg));

  transfer(23, 0xC002, 4, 1);  // runs past the range's end at 0xC004
  const auto registers = driver->Card(0).IoRegisters(0);
  EXPECT_EQ(registers[2], 0xA0);
  EXPECT_EQ(registers[3], 0xA1);
  EXPECT_EQ(driver->Card(0).Aux().WritesTo(2), std::vector<std::uint8_t>{0xA0});
  EXPECT_EQ(driver->Card(0).Aux().WritesTo(3), std::vector<std::uint8_t>{0xA1});
  EXPECT_EQ(driver->Card(0).Aux().Writes().size(), 2u) << "bytes beyond the range are lost";

  transfer(24, 0xC000, 4, 0);  // two words to the same port pair
  EXPECT_EQ(driver->Card(0).Aux().WritesTo(1).size(), 2u);

  transfer(20, 0xC002, 4, 1);  // read back; outside the range reads as all ones
  EXPECT_EQ(data[0], 0xA0);
  EXPECT_EQ(data[1], 0xA1);
  EXPECT_EQ(data[2], 0xFF);
  EXPECT_EQ(data[3], 0xFF);

  const std::size_t before = driver->Card(0).Aux().Writes().size();
  transfer(23, 0x8000, 1, 1);   // nobody's port
  transfer(23, 0xC000, 16, 1);  // more than the buffer holds: refused whole
  transfer(99, 0xC000, 1, 1);   // no such command
  EXPECT_EQ(driver->Card(0).Aux().Writes().size(), before);
  addr32::Free(data);
}

TEST(SimDriver, CallLogKeepsTheMostRecentCalls) {
  auto driver = SimDriverBuilder().Build();
  RawClient client(*driver);
  std::vector<unsigned char> version(L.versionSize, 0);
  for (std::size_t i = 0; i < SimDriver::kCallLogSize + 10; ++i) client.Call(kFnVersion, version);
  EXPECT_EQ(driver->CallCount(), SimDriver::kCallLogSize + 10);
  EXPECT_EQ(driver->Calls().size(), SimDriver::kCallLogSize);
  EXPECT_EQ(driver->CallsOf(kFnVersion), SimDriver::kCallLogSize);
  driver->ClearCalls();
  EXPECT_TRUE(driver->Calls().empty());
}

TEST(SimDriver, TraceReachesTheCardsAuxBus) {
  const std::string path = ::testing::TempDir() + "skyfon_sim_driver_trace_" +
                           std::to_string(BuildProfile.Year) + ".txt";
  std::remove(path.c_str());
  auto driver = MakeScenario("io", path);
  ASSERT_NE(driver, nullptr);
  RawClient client(*driver);
  std::vector<unsigned char> reg = RegistrationFor(client, 0, 9);
  ASSERT_TRUE(client.Call(L.registerFunction, reg));
  auto* data = static_cast<std::uint8_t*>(addr32::Allocate(1));
  *data = 0x0F;
  std::vector<unsigned char> t(L.transferSize, 0);
  StoreU32(t.data(), L.transferCmd, 23);
  StoreU32(t.data(), L.transferPort, 0xC002);
  StoreU32(t.data(), L.transferBytes, 1);
  StoreU32(t.data(), L.transferAutoinc, 1);
  StoreU32(t.data(), L.transferData, addr32::ToWord(data));
  ASSERT_TRUE(client.Call(kFnTransfer, t));
  addr32::Free(data);
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "dir 0F");
  std::remove(path.c_str());
}

TEST(SimScenarios, EveryNamedScenarioExistsAndOthersDoNot) {
  for (const char* name : kScenarioNames) {
    SCOPED_TRACE(name);
    EXPECT_NE(MakeScenario(name), nullptr);
  }
  EXPECT_EQ(MakeScenario("IO"), nullptr);
  EXPECT_EQ(MakeScenario(""), nullptr);
}

}  // namespace
}  // namespace skyfon::sim
