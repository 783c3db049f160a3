// The card object on the sysfs backend: every operation reaches the card's I/O register file as
// the same one-byte writes, in the same order, as on the simulated card's I/O range, and the
// messages they form on the bus are the ones the simulated card decodes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/sysfs_driver.hpp"
#include "tests/support/fake_sysfs.hpp"
#include "tests/transmitter/card_fixture.hpp"

namespace skyfon::testing_support {
namespace {

using Ops = std::function<void(TSkyfonCard&)>;
using Writes = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

struct CardRun {
  Writes writes;                      // every register write from the open on
  std::vector<std::string> messages;  // the bus messages they make, as the card's trace lists them
  std::string error;                  // LastError when the open failed
};

std::string Line(const sim::I2cFrame& f) {
  std::string line = "i2c";
  char hex[4];
  for (std::uint8_t b : f.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  return line;
}

// On the simulated card's I/O scenario.
CardRun OnSimulatedCard(const Ops& ops) {
  I2C::ResetStateForTesting();
  sim::ScopedActiveDriver driver(sim::MakeScenario("io"));
  busy::CountingObserver counted;
  CardRun run;
  {
    TSkyfonCard card;
    if (!card.Open()) run.error = card.LastError();
    ops(card);
    card.Close();
  }
  sim::AuxBus& bus = driver->Card(1).Aux();
  for (const sim::RegisterWrite& w : bus.Writes()) run.writes.emplace_back(w.offset, w.value);
  for (const sim::I2cFrame& f : bus.Frames()) run.messages.push_back(Line(f));
  return run;
}

// On a fake tree whose card has its AUX registers in an I/O range: the writes as they reach the
// resource file, decoded by the same bus watcher the simulated card uses.
CardRun OnSysfsCard(const Ops& ops, const std::function<void(FakeSysfs&)>& tree,
                    const std::function<void(WatchedFiles&)>& kernel = {}) {
  I2C::ResetStateForTesting();
  FakeSysfs fake;
  tree(fake);
  WatchedFiles files;
  if (kernel) kernel(files);
  sim::AuxBus bus("");
  files.Forward("0000:00:09.0/resource0", [&bus](std::uint64_t offset, std::uint8_t value) {
    bus.OnRegisterWrite(static_cast<std::uint32_t>(offset), value);
  });
  sysfs::SysfsDriver driver(fake.Root(), files);
  wd::DriverDevice* previous = wd::SetActiveDriver(&driver);
  busy::CountingObserver counted;
  CardRun run;
  {
    TSkyfonCard card;
    if (!card.Open()) run.error = card.LastError();
    ops(card);
    card.Close();
  }
  wd::SetActiveDriver(previous);
  for (const WatchedFiles::Write& w : files.WritesTo("/resource0")) {
    EXPECT_EQ(w.bytes.size(), 1u) << "a register write is one byte";
    for (std::size_t i = 0; i < w.bytes.size(); ++i) {
      run.writes.emplace_back(static_cast<std::uint32_t>(w.offset + i), w.bytes[i]);
    }
  }
  for (const sim::I2cFrame& f : bus.Frames()) run.messages.push_back(Line(f));
  EXPECT_EQ(driver.LiveRegistrations(), 0u);
  EXPECT_EQ(OpenDescriptorsUnder(fake.Root()), 0u);
  return run;
}

void IoCardTree(FakeSysfs& t) {
  t.Add(FakeFunction("0000:00:07.3").Ids(0x8086, 0x7113).Io(4, 0xB000, 16));
  t.Add(FakeFunction("0000:00:09.0").Io(0, 0xC000, 256).Irq(11));
}

struct CardCase {
  const char* name;
  Ops ops;
};
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class SameWritesAsTheSimulatedCard : public ::testing::TestWithParam<CardCase> {};

TEST_P(SameWritesAsTheSimulatedCard, ByteForByteInOrder) {
  const CardRun sim = OnSimulatedCard(GetParam().ops);
  const CardRun real = OnSysfsCard(GetParam().ops, IoCardTree);
  ASSERT_EQ(sim.error, "");
  ASSERT_EQ(real.error, "");
  ASSERT_FALSE(sim.writes.empty());
  EXPECT_EQ(real.writes, sim.writes);
  EXPECT_EQ(real.messages, sim.messages);
}

const CardCase kCardCases[] = {
    {"OpenAndClose", [](TSkyfonCard&) {}},
    {"PowerOnTuneStereo",
     [](TSkyfonCard& c) {
       c.PowerOn();
       c.SetFrequency(95000, 5);
       c.Stereo();
     }},
    {"MonoPowerOff",
     [](TSkyfonCard& c) {
       c.SetFrequency(108000, 15);
       c.Mono();
       c.PowerOff();
     }},
#if SKYFON_PROFILE == 2005
    {"RdsMemoryWrites",
     [](TSkyfonCard&) {
       I2C::WriteRdsMemory(0, 0x10, 'S');
       I2C::WriteRdsMemory(1, 0x7F, 0xFF);
     }},
#else
    {"RdsCommands",
     [](TSkyfonCard&) {
       I2C::SendRdsCommand("PS", "SKYFON  ");
       I2C::SendRdsCommand("RT", "AIRWAVES, NON-STOP LATEST HITS!");
     }},
#endif
};

INSTANTIATE_TEST_SUITE_P(CardObject, SameWritesAsTheSimulatedCard, ::testing::ValuesIn(kCardCases),
                         [](const ::testing::TestParamInfo<CardCase>& p) { return p.param.name; });

// A card that cannot be opened, or whose writes the kernel refuses: the card object keeps the
// text, and what the program does afterwards reaches nothing (the card is not open).
struct FailedOpenCase {
  const char* name;
  std::function<void(FakeSysfs&)> tree;
  std::function<void(WatchedFiles&)> kernel;
  const char* error;         // how LastError starts
  std::size_t tried;         // register writes the open tried before it failed
};
void PrintTo(const FailedOpenCase& c, std::ostream* os) { *os << c.name; }

class FailedOpen : public ::testing::TestWithParam<FailedOpenCase> {};

TEST_P(FailedOpen, KeepsTheTextAndWritesNothingMore) {
  const FailedOpenCase& c = GetParam();
  bool open = true;
  const CardRun run = OnSysfsCard(
      [&open](TSkyfonCard& card) {
        open = card.IsOpen();
        card.PowerOn();
        card.SetFrequency(95000, 5);
      },
      c.tree, c.kernel);
  EXPECT_EQ(run.error.rfind(c.error, 0), 0u) << run.error;
  EXPECT_FALSE(open);
  EXPECT_EQ(run.writes.size(), c.tried);
}

void Card(FakeSysfs& t) { t.Add(FakeFunction("0000:00:09.0").Io(0, 0xC000, 256)); }

const FailedOpenCase kFailedOpenCases[] = {
    {"KernelDriverBound",
     [](FakeSysfs& t) { t.Add(FakeFunction("0000:00:09.0").Io(0, 0xC000, 256).BoundTo("snd_x")); },
     {}, "Failed locking device: 0000:00:09.0 is claimed by the kernel driver 'snd_x'", 0},
    {"LockedDown",
     [](FakeSysfs& t) {
       Card(t);
       t.Lockdown("none [integrity] confidentiality\n");
     },
     [](WatchedFiles& f) { f.LockedDown(true); },
     "Failed locking device: the kernel is locked down (lockdown mode \"integrity\"", 0},
    // Without a lockdown file to tell, the open's own writes show that none arrives.
    {"WritesRefusedUnannounced", Card, [](WatchedFiles& f) { f.LockedDown(true); },
     "Writes do not reach the card: the kernel refused a write to ", 3},
};

INSTANTIATE_TEST_SUITE_P(CardObject, FailedOpen, ::testing::ValuesIn(kFailedOpenCases),
                         [](const ::testing::TestParamInfo<FailedOpenCase>& p) { return p.param.name; });

}  // namespace
}  // namespace skyfon::testing_support
