// Blocks below 4 GiB: plain allocation in a 32-bit process, MAP_32BIT mappings on x86-64 Linux,
// a low address hint elsewhere (checked, never trusted).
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

void* RawAllocate(std::size_t bytes, std::size_t& mapped) {
  mapped = bytes;
#if defined(_WIN32)
  // Whole zeroed pages, as a mapping of a card's range is; in a 32-bit process every address is
  // reachable (anything else is checked by the caller).
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  mapped = (bytes + page - 1) / page * page;
  return VirtualAlloc(nullptr, mapped, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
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
