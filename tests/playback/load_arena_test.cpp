#include "playback/synth/load_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sonvero {
namespace {

// The process's memory backed by huge pages, in kB (/proc/self/smaps_rollup).
long anonHugePagesKb() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("AnonHugePages:", 0) == 0)
            return std::atol(line.c_str() + 14);
    return -1;
}

// True when the kernel makes huge pages where asked to.
bool hugePagesOnRequest() {
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(enabled, modes);
    return modes.find("[always]") != std::string::npos ||
           modes.find("[madvise]") != std::string::npos;
}

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// Many small blocks, as a SoundFont's parse makes them, each filled and checked.
bool fillAndCheck(std::size_t count) {
    std::vector<std::uint8_t*> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = 16 + (i * 37) % 200;
        auto* block = static_cast<std::uint8_t*>(std::malloc(size));
        if (block == nullptr)
            return false;
        for (std::size_t b = 0; b < size; ++b)
            block[b] = static_cast<std::uint8_t>(i + b);
        blocks.push_back(block);
    }
    bool intact = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = 16 + (i * 37) % 200;
        for (std::size_t b = 0; b < size; ++b)
            intact = intact && blocks[i][b] == static_cast<std::uint8_t>(i + b);
        std::free(blocks[i]);
    }
    return intact;
}

// What one load does on a thread of its own, with a room made as a SoundFont's parse has it.
struct LoadSeen {
    bool hugePages = false;
    long hugeKbBefore = 0;
    long hugeKbDuring = 0;
    bool intactDuring = false;
    bool intactAfter = false;
};

LoadSeen load() {
    LoadSeen seen;
    std::thread([&] {
        seen.hugeKbBefore = anonHugePagesKb();
        {
            const LoadArena arena;
            seen.hugePages = arena.hugePages();
            seen.intactDuring = fillAndCheck(60000); // about 8 MB, as FluidR3_GM's parse
            seen.hugeKbDuring = anonHugePagesKb();
        }
        seen.intactAfter = fillAndCheck(1000);
    }).join();
    return seen;
}

// Small blocks made within the room and after it keep what is written in them, whatever the
// allocator.
TEST(LoadArena, SmallBlocksKeepTheirContent) {
    const LoadSeen seen = load();
    EXPECT_TRUE(seen.intactDuring);
    EXPECT_TRUE(seen.intactAfter);
}

// With glibc and huge pages on request, the room's pages are huge ones.
TEST(LoadArena, TheRoomTakesHugePages) {
    if (underAddressSanitizer() || !hugePagesOnRequest())
        GTEST_SKIP() << "huge pages not looked at: another allocator, or none on request";
    const LoadSeen seen = load();
    EXPECT_TRUE(seen.hugePages);
    EXPECT_GT(seen.hugeKbDuring, seen.hugeKbBefore) << "the parse's blocks are not on huge pages";
}

} // namespace
} // namespace sonvero
