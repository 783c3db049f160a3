// Time of one CardPort write, and the heap allocations it makes (counted by replacing the global
// operator new), on the simulated driver:
//   Memory         a memory address space: one store into the mapped range, no driver call
//   Io             an I/O address space: one port transfer through the kernel interface into the
//                  simulated driver, whose AUX bus watcher then decodes the pin change
//   IoWithoutWatch the same transfer into an I/O range that no AUX bus watches: the card-access
//                  layers and the simulated driver alone
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "hw/tiger320_lib.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"
#include "transmitter/card_port.hpp"

namespace {
std::atomic<std::uint64_t> gAllocations{0};

void* Allocate(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace skyfon;

void RunWrites(benchmark::State& state, std::unique_ptr<sim::SimDriver> driver,
               std::uint32_t offset) {
  sim::ScopedActiveDriver active(std::move(driver));
  CardHandle* handle = nullptr;
  try {
    I2C::OpenCardPort(handle);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const std::uint64_t callsBefore = active->CallCount();
  const std::uint64_t allocationsBefore = gAllocations.load();
  std::uint8_t value = 0;
  for (auto _ : state) {
    I2C::CardPortWrite(offset, value);
    value = static_cast<std::uint8_t>(value + 1);
    benchmark::ClobberMemory();
  }
  const double writes = static_cast<double>(state.iterations());
  state.counters["allocs_per_write"] =
      static_cast<double>(gAllocations.load() - allocationsBefore) / writes;
  state.counters["driver_calls_per_write"] =
      static_cast<double>(active->CallCount() - callsBefore) / writes;
  I2C::CloseCardPort(handle);
}

void BM_CardPortWrite_Memory(benchmark::State& state) {
  RunWrites(state, sim::MakeScenario("mem"), 3);
}

void BM_CardPortWrite_Io(benchmark::State& state) { RunWrites(state, sim::MakeScenario("io"), 3); }

void BM_CardPortWrite_IoWithoutWatch(benchmark::State& state) {
  // The AUX bus watches the card's first I/O range; CardPort writes into the second one.
  RunWrites(state,
            sim::SimDriverBuilder()
                .Card(sim::SimCardBuilder().IoItem(0xB000, 16).IoItem(0xC000, 256).Bar(0, 0xC001))
                .Build(),
            3);
}

BENCHMARK(BM_CardPortWrite_Memory);
BENCHMARK(BM_CardPortWrite_Io);
BENCHMARK(BM_CardPortWrite_IoWithoutWatch);

}  // namespace

BENCHMARK_MAIN();
