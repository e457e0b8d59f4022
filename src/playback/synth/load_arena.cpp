#include "playback/synth/load_arena.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

namespace sonvero {

namespace {

// glibc's default (mallopt(3)), which has no getter.
constexpr int defaultMmapMax = 65536;
constexpr std::uintptr_t pageSize = 4096;

} // namespace

LoadArena::LoadArena() {
    // One block of the whole room, taken from the thread's arena rather than mapped apart (mmap
    // turned off for that one call), then freed: held from the top by a small block after it,
    // it stays the arena's, which then grows no more, page by page, while the load allocates.
    static std::mutex mmapSwitch;
    void* room = nullptr;
    {
        const std::lock_guard lock(mmapSwitch);
        ::mallopt(M_MMAP_MAX, 0);
        room = std::malloc(loadArenaBytes);
        ::mallopt(M_MMAP_MAX, defaultMmapMax);
    }
    plug_ = std::malloc(16);
    const auto at = reinterpret_cast<std::uintptr_t>(room);
    std::free(room);
    if (at == 0 || plug_ == nullptr)
        return;
    // Untouched but for the block's header and end: huge pages are made there as the load
    // first touches it. Had the block been mapped apart, it is gone and madvise fails.
    const std::uintptr_t start = (at + pageSize) & ~(pageSize - 1);
    const std::uintptr_t end = (at + loadArenaBytes) & ~(pageSize - 1);
    if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0) {
        start_ = start;
        length_ = end - start;
    }
}

LoadArena::~LoadArena() {
    // What the load keeps stays where it is; no huge page is made there from now on, so that
    // memory freed later is handed back page by page.
    if (length_ != 0)
        ::madvise(reinterpret_cast<void*>(start_), length_, MADV_NOHUGEPAGE);
    std::free(plug_);
}

} // namespace sonvero
