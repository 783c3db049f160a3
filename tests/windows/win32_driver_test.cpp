// The Win32 driver backend on a machine without the card's kernel driver: the device paths do not
// open, the card object reports the missing driver, claims nothing and its port writes go nowhere.
// A recording wrapper around the real backend shows every call that reaches Windows.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hw/build_profile.hpp"
#include "hw/driver_device.hpp"
#include "hw/pci_diag_lib.hpp"
#include "hw/wd_records.hpp"
#include "hw/win32_driver.hpp"
#include "transmitter/card_port.hpp"
#include "transmitter/skyfon.hpp"

namespace skyfon::wd {
namespace {

// Passes every call to the Win32 backend and notes it. A path may be redirected to another
// device so that a real handle takes part.
class RecordingDriver final : public DriverDevice {
 public:
  struct ControlCall {
    DeviceHandle handle;
    std::uint32_t code;
    std::uint32_t size;
    std::uint32_t outSize;
    bool result;
  };

  std::string redirectFrom, redirectTo;
  std::vector<std::string> openedPaths;
  std::vector<DeviceHandle> openResults;
  std::vector<DeviceHandle> closed;
  std::vector<ControlCall> controls;

  DeviceHandle Open(const char* path) override {
    openedPaths.emplace_back(path);
    const char* target = (!redirectFrom.empty() && redirectFrom == path) ? redirectTo.c_str() : path;
    const DeviceHandle h = Win32Driver()->Open(target);
    openResults.push_back(h);
    return h;
  }
  void Close(DeviceHandle handle) override {
    closed.push_back(handle);
    Win32Driver()->Close(handle);
  }
  bool Control(DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size, void* out,
               std::uint32_t outSize) override {
    const bool result = Win32Driver()->Control(handle, code, record, size, out, outSize);
    controls.push_back({handle, code, size, outSize, result});
    return result;
  }
};

// A file that stands in for a device which opens but is no WinDriver device. Whether some handle
// to it is still open shows in an exclusive open, which fails while any other handle lives.
class StandInDevice {
 public:
  StandInDevice() {
    char folder[MAX_PATH + 1] = {};
    char file[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    if (GetTempFileNameA(folder, "sky", 0, file) != 0) path_ = file;
  }
  ~StandInDevice() {
    if (!path_.empty()) DeleteFileA(path_.c_str());
  }
  StandInDevice(const StandInDevice&) = delete;
  StandInDevice& operator=(const StandInDevice&) = delete;

  const std::string& path() const { return path_; }
  bool HeldOpenElsewhere() const {
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
  }

 private:
  std::string path_;
};

class Win32Backend : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetActiveDriver(&driver_); }
  void TearDown() override { SetActiveDriver(previous_); }

  RecordingDriver driver_;
  DriverDevice* previous_ = nullptr;
};

// Neither generation's device exists without its kernel driver, whichever build asks.
TEST(Win32DriverDevice, DevicePathsOfBothGenerationsDoNotOpenWithoutTheDriver) {
  for (const char* path : {Profile2006.DriverDevicePath, Profile2005.DriverDevicePath}) {
    SCOPED_TRACE(path);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Win32Driver()->Open(path), kInvalidDeviceHandle);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  }
  EXPECT_STREQ(Profile2006.DriverDevicePath, "\\\\.\\WINDRVR6");
  EXPECT_STREQ(Profile2005.DriverDevicePath, "\\\\.\\WINDRVR");
}

// A device that opens but is no WinDriver device: the control call fails, the record keeps what
// it held, and Close gives the handle back.
TEST(Win32DriverDevice, ControlOnAForeignDeviceFailsAndLeavesTheRecord) {
  StandInDevice device;
  ASSERT_FALSE(device.path().empty());
  const DeviceHandle h = Win32Driver()->Open(device.path().c_str());
  ASSERT_NE(h, kInvalidDeviceHandle);
  EXPECT_TRUE(device.HeldOpenElsewhere());
  WD_VERSION version;
  std::memset(&version, 0, sizeof version);
  std::uint32_t status = 0x5A5A5A5A;
  const bool ok = Win32Driver()->Control(h, ControlCode(FN_VERSION), &version, sizeof version,
                                         gen::STATUS_BYTES ? &status : nullptr, gen::STATUS_BYTES);
  EXPECT_FALSE(ok);
  EXPECT_EQ(version.dwVer, 0u);
  Win32Driver()->Close(h);
  EXPECT_FALSE(device.HeldOpenElsewhere());
}

TEST_F(Win32Backend, DriverProbeWithoutTheDriverThrowsAndLeavesNoHandle) {
  DeviceHandle handle = 1234;
  try {
    CheckDriver(handle);
    FAIL() << "the probe succeeded without a driver";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot open WinDriver device");
  }
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  ASSERT_EQ(driver_.openedPaths.size(), 1u);
  EXPECT_EQ(driver_.openedPaths[0], BuildProfile.DriverDevicePath);
  EXPECT_TRUE(driver_.controls.empty());
}

TEST_F(Win32Backend, CardObjectWithoutTheDriverReportsItClaimsNothingAndWritesNowhere) {
  {
    TSkyfonCard card;
    EXPECT_FALSE(card.Open());
    EXPECT_FALSE(card.IsOpen());
    EXPECT_EQ(card.LastError(), "Cannot open WinDriver device");

    // Only the probe's open was tried: no scan, no registration, no control call of any kind.
    ASSERT_EQ(driver_.openedPaths.size(), 1u);
    EXPECT_EQ(driver_.openedPaths[0], BuildProfile.DriverDevicePath);
    EXPECT_EQ(driver_.openResults[0], kInvalidDeviceHandle);
    EXPECT_TRUE(driver_.controls.empty());
    EXPECT_TRUE(driver_.closed.empty());
    EXPECT_EQ(I2C::CardPortHandle(), nullptr);

    // Every later port write and card command is a no-op towards the driver.
    I2C::CardPortWrite(2, 0x2F);
    I2C::CardPortWrite(3, 0x0C);
    card.PowerOn();
    card.SetFrequency(100000, 7);
    card.Stereo();
    card.PowerOff();
    card.Close();
    card.Close();
    EXPECT_EQ(driver_.openedPaths.size(), 1u);
    EXPECT_TRUE(driver_.controls.empty());
    EXPECT_TRUE(driver_.closed.empty());
    EXPECT_EQ(card.LastError(), "Cannot open WinDriver device");
  }
  EXPECT_TRUE(driver_.closed.empty());
}

// A device that opens but answers no WinDriver call reads as a driver older than any: the probe
// asks for the version once, with the generation's record and status word, and closes its handle.
TEST_F(Win32Backend, DeviceThatAnswersNoVersionIsRefusedAndItsHandleClosed) {
  StandInDevice device;
  ASSERT_FALSE(device.path().empty());
  driver_.redirectFrom = BuildProfile.DriverDevicePath;
  driver_.redirectTo = device.path();
  {
    TSkyfonCard card;
    EXPECT_FALSE(card.Open());
    EXPECT_EQ(card.LastError(), "Error - incorrect WinDriver version");
    ASSERT_EQ(driver_.openResults.size(), 1u);
    ASSERT_NE(driver_.openResults[0], kInvalidDeviceHandle);
    ASSERT_EQ(driver_.controls.size(), 1u);
    const auto& call = driver_.controls[0];
    EXPECT_EQ(call.handle, driver_.openResults[0]);
    EXPECT_EQ(call.code, ControlCode(FN_VERSION));
    EXPECT_EQ(call.size, sizeof(WD_VERSION));
    EXPECT_EQ(call.size, BuildProfile.Year == 2005 ? 104u : 132u);
    EXPECT_EQ(call.outSize, BuildProfile.Year == 2005 ? 0u : 4u);
    EXPECT_FALSE(call.result);
    ASSERT_EQ(driver_.closed.size(), 1u);
    EXPECT_EQ(driver_.closed[0], driver_.openResults[0]);
    EXPECT_FALSE(device.HeldOpenElsewhere());
    EXPECT_EQ(I2C::CardPortHandle(), nullptr);
  }
}

}  // namespace
}  // namespace skyfon::wd
