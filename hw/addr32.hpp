// Memory whose address fits a record's 32-bit pointer field. The kit's records carry 32-bit
// addresses, as in the 32-bit process the real driver serves; on a 64-bit host the few buffers
// named in a record (the card handle's own buffers) and the simulated card's mapped memory come
// from here, below 4 GiB. This is the only place that turns addresses into record words and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skyfon::addr32 {

// Zeroed block whose every byte lies below 4 GiB; nullptr if none can be had.
void* Allocate(std::size_t bytes);
// Gives back a block from Allocate (nullptr: nothing).
void Free(void* block);

// True if every byte of [p, p + bytes) has an address below 4 GiB.
bool Reachable(const void* p, std::size_t bytes);
// The record word of an address; 0 when it is not reachable through 32 bits.
std::uint32_t ToWord(const void* p);
// The address a record word names.
void* FromWord(std::uint32_t word);
// True if [word, word + bytes) lies inside one live block from Allocate. The simulated driver
// checks every buffer a record names against this before it touches it.
bool IsLiveBlock(std::uint32_t word, std::size_t bytes);
// Number of live blocks (tests prove nothing leaks).
std::size_t LiveBlocks();

}  // namespace skyfon::addr32
