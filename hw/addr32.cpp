// Blocks below 4 GiB: plain allocation in a 32-bit process, MAP_32BIT mappings on x86-64 Linux,
// reservations in free regions below 4 GiB on 64-bit Windows, a low address hint elsewhere
// (checked, never trusted).
#include "hw/addr32.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace skyfon::addr32 {

namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;

struct Registry {
  std::mutex mutex;
  struct Block {
    std::size_t bytes;   // what was asked for: the extent a record may name
    std::size_t mapped;  // what was mapped: what is given back
  };
  std::map<std::uintptr_t, Block> blocks;
};

Registry& Blocks() {
  static Registry registry;
  return registry;
}

#if defined(_WIN64)
// A 64-bit Windows process has no MAP_32BIT: walk the free regions below 4 GiB and reserve the
// first one that holds the block at an allocation-granularity boundary. Another thread may take
// a region between the look and the reservation; the walk then goes on past it.
void* LowWindowsPages(std::size_t mapped, std::size_t granularity) {
  std::uintptr_t at = granularity;  // the first granule is never handed out
  while (at < kLimit && mapped <= kLimit - at) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
    const std::uintptr_t end = base + region.RegionSize;
    if (region.State == MEM_FREE) {
      const std::uintptr_t start = (at + granularity - 1) / granularity * granularity;
      if (start < end && mapped <= end - start && mapped <= kLimit - start) {
        void* p = VirtualAlloc(reinterpret_cast<void*>(start), mapped, MEM_COMMIT | MEM_RESERVE,
                               PAGE_READWRITE);
        if (p != nullptr) return p;
      }
    }
    if (end <= at) return nullptr;
    at = end;
  }
  return nullptr;
}
#endif

void* RawAllocate(std::size_t bytes, std::size_t& mapped) {
  mapped = bytes;
#if defined(_WIN32)
  // Whole zeroed pages, as a mapping of a card's range is; in a 32-bit process every address is
  // reachable (anything else is checked by the caller).
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  mapped = (bytes + page - 1) / page * page;
#if defined(_WIN64)
  return LowWindowsPages(mapped, info.dwAllocationGranularity);
#else
  return VirtualAlloc(nullptr, mapped, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#endif
#elif !defined(MAP_ANONYMOUS)
  return std::calloc(1, bytes);
#else
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  mapped = (bytes + page - 1) / page * page;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  void* hint = nullptr;
#if defined(MAP_32BIT)
  if constexpr (sizeof(void*) > 4) flags |= MAP_32BIT;
#else
  if constexpr (sizeof(void*) > 4) hint = reinterpret_cast<void*>(std::uintptr_t{0x40000000});
#endif
  void* p = mmap(hint, mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;  // mmap'd pages are zero
#endif
}

void RawFree(void* p, std::size_t mapped) {
#if defined(_WIN32)
  (void)mapped;
  VirtualFree(p, 0, MEM_RELEASE);
#elif !defined(MAP_ANONYMOUS)
  (void)mapped;
  std::free(p);
#else
  munmap(p, mapped);
#endif
}

}  // namespace

bool Reachable(const void* p, std::size_t bytes) {
  const auto start = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  return start < kLimit && bytes <= kLimit - start;
}

void* Allocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  std::size_t mapped = 0;
  void* p = RawAllocate(bytes, mapped);
  if (p == nullptr) return nullptr;
  if (!Reachable(p, bytes)) {
    RawFree(p, mapped);
    return nullptr;
  }
  Registry& r = Blocks();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.blocks[reinterpret_cast<std::uintptr_t>(p)] = {bytes, mapped};
  return p;
}

void Free(void* block) {
  if (block == nullptr) return;
  std::size_t mapped = 0;
  {
    Registry& r = Blocks();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.blocks.find(reinterpret_cast<std::uintptr_t>(block));
    if (it == r.blocks.end()) return;  // not ours: never hand a stranger to munmap/free
    mapped = it->second.mapped;
    r.blocks.erase(it);
  }
  RawFree(block, mapped);
}

std::uint32_t ToWord(const void* p) {
  return Reachable(p, 1) ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)) : 0;
}

void* FromWord(std::uint32_t word) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word));
}

bool IsLiveBlock(std::uint32_t word, std::size_t bytes) {
  if (word == 0) return false;
  const auto start = static_cast<std::uintptr_t>(word);
  Registry& r = Blocks();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.upper_bound(start);
  if (it == r.blocks.begin()) return false;
  --it;
  const std::uintptr_t offset = start - it->first;
  return offset < it->second.bytes && bytes <= it->second.bytes - offset;
}

std::size_t LiveBlocks() {
  Registry& r = Blocks();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.blocks.size();
}

}  // namespace skyfon::addr32
