#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvero {

// A SoundFont's parse makes tens of thousands of small allocations, and where a page's first
// touch is dear (virtual machines) most of the load went to page faults and to the arena
// growing a page at a time. While a LoadArena lives, the calling thread's malloc arena has
// `loadArenaBytes` free and ready at its top, backed by huge pages as it is first touched:
// a few faults instead of thousands. What is loaded is the same.
//
// Made for glibc (another allocator, AddressSanitizer's, gets a block it never touches). Its
// one lasting effect: glibc stops raising its mmap threshold by itself (mallopt's documented
// side effect), so large blocks keep going back to the system as soon as freed.
class LoadArena {
  public:
    LoadArena();
    // From then on no huge page is made in the room; those made stay until their memory is
    // freed and trimmed (the loader trims after each load).
    ~LoadArena();
    LoadArena(const LoadArena&) = delete;
    LoadArena& operator=(const LoadArena&) = delete;

    // Whether the room was made and takes huge pages.
    bool hugePages() const { return length_ != 0; }

  private:
    void* plug_ = nullptr; // keeps the room from being trimmed or merged away before the end
    std::uintptr_t start_ = 0;
    std::size_t length_ = 0;
};

// More than FluidR3_GM's parse takes (about 12 MB); address space only until touched.
inline constexpr std::size_t loadArenaBytes = 32u << 20;

} // namespace sonvero
