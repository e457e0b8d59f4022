#include "playback/output/render_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sonvero {
namespace {

// Stereo frames whose left sample says which frame it is.
std::vector<float> frames(std::initializer_list<float> values) {
    std::vector<float> out;
    for (float value : values)
        out.insert(out.end(), {value, -value});
    return out;
}

std::vector<float> lefts(const std::vector<float>& out, std::size_t count) {
    std::vector<float> result;
    for (std::size_t i = 0; i < count; ++i)
        result.push_back(out[2 * i]);
    return result;
}

// What is queued before a drop never comes out after it; what is pushed after it comes out
// marked once, and the producer gets its room back only when the consumer has dropped.
TEST(RenderRing, ADropGivesWayToWhatIsPushedAfterIt) {
    RenderRing ring(8);
    const auto old = frames({0, 1, 2, 3, 4, 5});
    ring.push(old.data(), 6);
    std::vector<float> out(16);
    bool afterDrop = true;
    ASSERT_EQ(ring.pop(out.data(), 2, afterDrop), 2u);
    EXPECT_EQ(lefts(out, 2), (std::vector<float>{0, 1}));
    EXPECT_FALSE(afterDrop);

    ring.dropQueued();
    EXPECT_EQ(ring.room(), 4u) << "dropped by the consumer, not by the producer";
    EXPECT_EQ(ring.pop(out.data(), 4, afterDrop), 0u) << "nothing pushed since the drop";
    EXPECT_FALSE(afterDrop);
    EXPECT_EQ(ring.room(), 8u);

    const auto fresh = frames({100, 101, 102});
    ring.push(fresh.data(), 3);
    ASSERT_EQ(ring.pop(out.data(), 2, afterDrop), 2u);
    EXPECT_EQ(lefts(out, 2), (std::vector<float>{100, 101}));
    EXPECT_TRUE(afterDrop);
    ASSERT_EQ(ring.pop(out.data(), 8, afterDrop), 1u);
    EXPECT_EQ(lefts(out, 1), (std::vector<float>{102}));
    EXPECT_FALSE(afterDrop) << "only the first frames after a drop are marked";

    // A drop of an empty ring drops nothing and marks nothing.
    ring.dropQueued();
    ring.push(fresh.data(), 3);
    ASSERT_EQ(ring.pop(out.data(), 8, afterDrop), 3u);
    EXPECT_FALSE(afterDrop);
}

// A producer and a consumer on their own threads, with drops between: each run of frames
// pushed between two drops comes out in order from its first frame, runs never go back, and a
// run that follows dropped frames is marked.
TEST(RenderRing, DropsBetweenTwoThreadsKeepEachRunWhole) {
    RenderRing ring(256);
    constexpr int runs = 400;
    constexpr int perRun = 1500;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<float> block;
        for (int run = 0; run < runs; ++run) {
            if (run > 0)
                ring.dropQueued();
            for (int at = 0; at < perRun;) {
                const int count = std::min<int>(perRun - at, 1 + (run * 7 + at) % 97);
                if (ring.room() < static_cast<std::size_t>(count)) {
                    std::this_thread::yield();
                    continue;
                }
                block.clear();
                for (int i = 0; i < count; ++i)
                    block.insert(block.end(),
                                 {static_cast<float>(at + i), static_cast<float>(run)});
                ring.push(block.data(), static_cast<std::size_t>(count));
                at += count;
            }
        }
        done = true;
    });
    std::vector<float> out(2 * 200);
    int run = -1;
    int next = 0;
    int marked = 0;
    bool ok = true;
    for (int pops = 0; ok && !(done && ring.ready() == 0); ++pops) {
        bool afterDrop = false;
        const std::size_t count =
            ring.pop(out.data(), 1 + static_cast<std::size_t>(pops % 200), afterDrop);
        marked += afterDrop ? 1 : 0;
        for (std::size_t i = 0; i < count && ok; ++i) {
            const int index = static_cast<int>(out[2 * i]);
            const int from = static_cast<int>(out[2 * i + 1]);
            if (from != run) {
                // Frames were dropped unless the last run came out whole and this is the next.
                const bool dropped = run == -1 ? from != 0 : next != perRun || from != run + 1;
                ok = from > run && index == 0 && (!dropped || (afterDrop && i == 0));
                EXPECT_TRUE(ok) << "run " << from << " at " << index << " after run " << run
                                << " at " << next << (afterDrop ? ", marked" : ", unmarked");
                run = from;
                next = 0;
            }
            ok = ok && index == next;
            EXPECT_EQ(index, next) << "in run " << run;
            ++next;
        }
    }
    producer.join();
    EXPECT_EQ(run, runs - 1) << "the last run comes out";
    EXPECT_EQ(next, perRun);
    EXPECT_GT(marked, 0);
}

} // namespace
} // namespace sonvero
