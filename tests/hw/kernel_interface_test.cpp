// The kernel interface: what each operation passes to the driver device (path, control code,
// record size, status buffer), and the driver probe.
#include "hw/win_drvr.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hw/pci_diag_lib.hpp"
#include "sim/sim_driver.hpp"

namespace skyfon::wd {
namespace {

// Records every call; answers nothing.
class RecordingDevice final : public DriverDevice {
 public:
  struct Call {
    DeviceHandle handle;
    std::uint32_t code, size;
    const void* record;
    bool hasOut;
    std::uint32_t outSize;
  };
  DeviceHandle Open(const char* path) override {
    paths.emplace_back(path);
    return 0x77;
  }
  void Close(DeviceHandle handle) override { closed.push_back(handle); }
  bool Control(DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size, void* out,
               std::uint32_t outSize) override {
    calls.push_back({handle, code, size, record, out != nullptr, outSize});
    return true;
  }
  std::vector<std::string> paths;
  std::vector<DeviceHandle> closed;
  std::vector<Call> calls;
};

class KernelInterface : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetActiveDriver(&device_); }
  void TearDown() override { SetActiveDriver(previous_); }
  RecordingDevice device_;
  DriverDevice* previous_ = nullptr;
};

constexpr bool kOlder = BuildProfile.Year == 2005;

TEST_F(KernelInterface, OpensTheBuildsDeviceAndClosesWhatItOpened) {
  const DeviceHandle h = WD_Open();
  EXPECT_EQ(h, 0x77u);
  ASSERT_EQ(device_.paths.size(), 1u);
  EXPECT_EQ(device_.paths[0], kOlder ? "\\\\.\\WINDRVR" : "\\\\.\\WINDRVR6");
  WD_Close(h);
  WD_Close(INVALID_HANDLE_VALUE);  // nothing to close
  EXPECT_EQ(device_.closed, std::vector<DeviceHandle>{0x77u});
}

TEST_F(KernelInterface, EachOperationIsOneCallWithItsCodeRecordAndStatusWord) {
  WD_VERSION version{};
  WD_PCI_SCAN_CARDS scan{};
  WD_PCI_CARD_INFO info{};
  WD_CARD_REGISTER reg{};
  WD_PCI_CONFIG_DUMP dump{};
  WD_TRANSFER transfer{};
  struct Case {
    const char* name;
    std::function<void()> call;
    std::uint32_t code, size;
    const void* record;
  } const cases[] = {
      {"WD_Version", [&] { WD_Version(5, &version); }, 0x95382443, kOlder ? 104u : 132u, &version},
      {"WD_PciScanCards", [&] { WD_PciScanCards(5, &scan); }, kOlder ? 0x9538243Bu : 0x9538268Fu,
       kOlder ? 612u : 2016u, &scan},
      {"WD_PciGetCardInfo", [&] { WD_PciGetCardInfo(5, &info); }, 0x9538243F, kOlder ? 576u : 816u, &info},
      {"WD_CardRegister", [&] { WD_CardRegister(5, &reg); }, kOlder ? 0x9538255Bu : 0x95382693u,
       kOlder ? 708u : 948u, &reg},
      {"WD_CardUnregister", [&] { WD_CardUnregister(5, &reg); }, 0x953824AF, kOlder ? 708u : 948u, &reg},
      {"WD_PciConfigDump", [&] { WD_PciConfigDump(5, &dump); }, 0x9538246B, 32, &dump},
      {"WD_Transfer", [&] { WD_Transfer(5, &transfer); }, 0x9538240F, kOlder ? 24u : 28u, &transfer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.calls.clear();
    c.call();
    ASSERT_EQ(device_.calls.size(), 1u);
    const RecordingDevice::Call& call = device_.calls[0];
    EXPECT_EQ(call.handle, 5u);
    EXPECT_EQ(call.code, c.code);
    EXPECT_EQ(call.size, c.size);
    EXPECT_EQ(call.record, c.record) << "the record itself is the input buffer";
    EXPECT_EQ(call.hasOut, !kOlder);
    EXPECT_EQ(call.outSize, kOlder ? 0u : 4u);
  }
}

TEST(KernelInterfaceWithoutBackend, OpenFailsAndCallsDoNothing) {
  DriverDevice* previous = SetActiveDriver(nullptr);
  EXPECT_EQ(WD_Open(), INVALID_HANDLE_VALUE);
  WD_VERSION version{};
  WD_Version(1, &version);
  EXPECT_EQ(version.dwVer, 0u);
  WD_Close(1);
  SetActiveDriver(previous);
}

// The probe: each driver state and what it leaves behind.
TEST(CheckDriver, RefusesAMissingOrTooOldDriverAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    bool absent;
    std::uint32_t version;
    const char* error;  // nullptr: accepted
  } const cases[] = {
      {"absent", true, 0, "Cannot open WinDriver device"},
      {"one below the minimum", false, BuildProfile.MinDriverVersion - 1,
       "Error - incorrect WinDriver version"},
      {"zero", false, 0, "Error - incorrect WinDriver version"},
      {"the minimum", false, BuildProfile.MinDriverVersion, nullptr},
      {"newer", false, BuildProfile.MinDriverVersion + 300, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDriverBuilder builder;
    if (c.absent) builder.Absent();
    builder.Version(c.version);
    sim::ScopedActiveDriver driver(builder.Build());
    DeviceHandle handle = 0x1234;
    if (c.error != nullptr) {
      try {
        CheckDriver(handle);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(driver->OpenHandles(), 0u);
    } else {
      EXPECT_TRUE(CheckDriver(handle));
      EXPECT_NE(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(driver->OpenHandles(), 1u) << "the caller closes the probe's handle";
      WD_Close(handle);
      EXPECT_EQ(driver->OpenHandles(), 0u);
    }
  }
}

}  // namespace
}  // namespace skyfon::wd
