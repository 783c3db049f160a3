// The simulated driver's own offset table against the byte offsets of the kernel driver's records.
#include "sim/record_layout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hw/build_profile.hpp"
#include "sim/sim_driver.hpp"

namespace skyfon::sim {
namespace {

TEST(SimRecordLayout, OffsetsOfBothGenerations) {
  const RecordLayout& o = kOlderLayout;
  const RecordLayout& v = kVersion6Layout;
#define ROW(F, OLDER, V6) #F, o.F, v.F, OLDER, V6
  struct Row {
    const char* name;
    std::uint32_t older, version6;  // the table's
    std::uint32_t wantOlder, wantVersion6;
  } const rows[] = {
      {ROW(scanFunction, 0x90E, 0x9A3)},      {ROW(registerFunction, 0x956, 0x9A4)},
      {ROW(statusBytes, 0, 4)},
      {ROW(versionSize, 104, 132)},           {ROW(versionDwVer, 0, 0)},
      {ROW(versionCVer, 4, 4)},               {ROW(versionCVerBytes, 100, 128)},
      {ROW(scanSize, 612, 2016)},             {ROW(scanVendorId, 0, 0)},
      {ROW(scanDeviceId, 4, 4)},              {ROW(scanDwCards, 8, 8)},
      {ROW(scanCardId, 12, 12)},              {ROW(scanCardSlot, 252, 812)},
      {ROW(scanCapacity, 30, 100)},           {ROW(slotSize, 12, 12)},
      {ROW(idSize, 8, 8)},                    {ROW(itemSize, 28, 40)},
      {ROW(itemKind, 0, 0)},                  {ROW(itemNotSharable, 4, 4)},
      {ROW(memPhysical, 8, 16)},              {ROW(memBytes, 12, 20)},
      {ROW(memTrans, 16, 24)},                {ROW(memUserDirect, 20, 28)},
      {ROW(memCpuPhysical, 24, 32)},          {ROW(memBar, 0, 36)},
      {ROW(ioAddr, 8, 16)},                   {ROW(ioBytes, 12, 20)},
      {ROW(ioBar, 0, 24)},                    {ROW(intInterrupt, 8, 16)},
      {ROW(intOptions, 12, 20)},              {ROW(intHandle, 16, 24)},
      {ROW(cardSize, 564, 804)},              {ROW(cardDwItems, 0, 0)},
      {ROW(cardItem, 4, 4)},                  {ROW(cardItemCapacity, 20, 20)},
      {ROW(infoSize, 576, 816)},              {ROW(infoSlot, 0, 0)},
      {ROW(infoCard, 12, 12)},                {ROW(registerSize, 708, 948)},
      {ROW(registerCard, 0, 0)},              {ROW(registerCheckLockOnly, 564, 804)},
      {ROW(registerHCard, 568, 808)},         {ROW(registerOptions, 572, 812)},
      {ROW(registerName, 576, 816)},          {ROW(registerDescription, 608, 848)},
      {ROW(dumpSize, 32, 32)},                {ROW(dumpSlot, 0, 0)},
      {ROW(dumpBuffer, 12, 12)},              {ROW(dumpOffset, 16, 16)},
      {ROW(dumpBytes, 20, 20)},               {ROW(dumpIsRead, 24, 24)},
      {ROW(dumpResult, 28, 28)},              {ROW(transferSize, 24, 28)},
      {ROW(transferCmd, 0, 4)},               {ROW(transferPort, 4, 0)},
      {ROW(transferBytes, 8, 8)},             {ROW(transferAutoinc, 12, 12)},
      {ROW(transferOptions, 16, 16)},         {ROW(transferData, 20, 20)},
  };
#undef ROW
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.older, row.wantOlder);
    EXPECT_EQ(row.version6, row.wantVersion6);
  }
  EXPECT_STREQ(o.devicePath, "\\\\.\\WINDRVR");
  EXPECT_STREQ(v.devicePath, "\\\\.\\WINDRVR6");
  EXPECT_EQ(&BuildLayout(), BuildProfile.Year == 2005 ? &kOlderLayout : &kVersion6Layout);
}

TEST(SimRecordLayout, WordsAreLittleEndian) {
  unsigned char record[8] = {};
  StoreU32(record, 2, 0x11223344);
  EXPECT_EQ(record[2], 0x44);
  EXPECT_EQ(record[5], 0x11);
  EXPECT_EQ(record[1], 0);
  EXPECT_EQ(record[6], 0);
  EXPECT_EQ(LoadU32(record, 2), 0x11223344u);
}

}  // namespace
}  // namespace skyfon::sim
