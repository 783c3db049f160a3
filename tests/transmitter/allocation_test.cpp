// Card operations allocate nothing: not per bit, not per byte, not for a long RDS text. The
// global allocation functions of this test program count while a test asks them to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "hw/addr32.hpp"
#include "hw/driver_device.hpp"
#include "tests/transmitter/card_fixture.hpp"

namespace {
bool gCounting = false;
std::size_t gAllocations = 0;
}  // namespace

// Kept out of line so that the compiler never pairs a new-expression with the free() inside.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace skyfon::testing_support {
namespace {

// The kernel side of every driver call: the simulated driver keeps records of its own (the call
// log, the AUX writes and frames), which are not the program's allocations, so counting pauses
// while it runs. It notes the low blocks (hw/addr32.hpp) that live at each call, which would show a
// transfer buffer made for the call.
template <typename F>
auto Uncounted(F&& call) {
  const bool counting = gCounting;
  gCounting = false;
  auto result = call();
  gCounting = counting;
  return result;
}

class UncountedKernel : public wd::DriverDevice {
 public:
  explicit UncountedKernel(wd::DriverDevice& driver) : driver_(driver) {}
  wd::DeviceHandle Open(const char* path) override { return Uncounted([&] { return driver_.Open(path); }); }
  void Close(wd::DeviceHandle handle) override {
    Uncounted([&] {
      driver_.Close(handle);
      return 0;
    });
  }
  bool Control(wd::DeviceHandle handle, std::uint32_t code, void* record, std::uint32_t size,
               void* out, std::uint32_t outSize) override {
    ++calls;
    mostBlocksAtACall = std::max(mostBlocksAtACall, addr32::LiveBlocks());
    return Uncounted([&] { return driver_.Control(handle, code, record, size, out, outSize); });
  }

  std::size_t calls = 0;
  std::size_t mostBlocksAtACall = 0;

 private:
  wd::DriverDevice& driver_;
};

// With the AUX registers in memory space every write is a plain store; in I/O space (the default
// card) it is one transfer through the driver.
class Allocations : public CardTest, public ::testing::WithParamInterface<const char*> {
 protected:
  Allocations() : CardTest(GetParam()), kernel_(*driver_) { wd::SetActiveDriver(&kernel_); }
  ~Allocations() override {
    card_.Close();
    wd::SetActiveDriver(driver_.get());
  }
  template <typename F>
  std::size_t Count(F&& operation) {
    gAllocations = 0;
    gCounting = true;
    operation();
    gCounting = false;
    return gAllocations;
  }

  UncountedKernel kernel_;
};

TEST_P(Allocations, NoCardOperationAllocates) {
  ASSERT_TRUE(card_.Open()) << card_.LastError();
  const bool io = std::string(GetParam()) == "io";
  const std::size_t callsAfterOpen = kernel_.calls;
  const std::size_t blocks = addr32::LiveBlocks();
  kernel_.mostBlocksAtACall = 0;
  EXPECT_EQ(Count([&] { card_.SetFrequency(100000, 7); }), 0u);
  EXPECT_EQ(Count([&] { card_.PowerOn(); }), 0u);
  EXPECT_EQ(Count([&] { card_.PowerOff(); }), 0u);
  EXPECT_EQ(Count([&] { card_.Stereo(); }), 0u);
  EXPECT_EQ(Count([&] { card_.Mono(); }), 0u);
#if SKYFON_PROFILE == 2005
  EXPECT_EQ(Count([] { I2C::WriteRdsMemory(1, 31, 0x41); }), 0u);
#else
  const std::string text(io ? 2000 : 20000, '\xE9');
  EXPECT_EQ(Count([&] { I2C::SendRdsCommand(text, text); }), 0u);
  EXPECT_EQ(Units(), 221u + 225u + 225u + 178u + 44u * 2u * text.size());
#endif
  if (io) {
    EXPECT_GT(kernel_.calls, callsAfterOpen + 100) << "the writes went through the driver";
    EXPECT_LE(kernel_.mostBlocksAtACall, blocks) << "a transfer buffer was made for a write";
  } else {
    EXPECT_EQ(kernel_.calls, callsAfterOpen) << "memory writes make no driver call";
  }
}

INSTANTIATE_TEST_SUITE_P(Card, Allocations, ::testing::Values("mem", "io"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
}  // namespace skyfon::testing_support
