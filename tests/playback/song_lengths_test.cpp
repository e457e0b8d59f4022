/*
 * Asks SongLengths for the lengths of good, broken and missing songs and waits for the answers its
 * callback delivers. A request still pending may be superseded by a newer one, so the test waits
 * only for requests that nothing newer can replace.
 */
#include "playback/song/song_lengths.h"
#include "song_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace sonvero {
namespace {

namespace fs = std::filesystem;

TEST(SongLengths, AnswersEachRequestOrItsNewerReplacement) {
    test::TempFolder folder;
    test::writeFile(folder / "two.mid", test::noteSong(0, 0.5, 2));
    test::writeFile(folder / "junk.mid", {'M', 'T', 'h', 'd'});
    std::mutex mutex;
    std::condition_variable arrived;
    // Declared outside the inner block, like the mutex and the condition, so that they outlive
    // `lengths`, whose callback uses them.
    std::map<std::uint64_t, std::optional<double>> answers;
    {
        SongLengths lengths([&](std::uint64_t request, std::optional<double> seconds) {
            std::lock_guard lock(mutex);
            answers[request] = seconds;
            arrived.notify_all();
        });
        const auto wait = [&](std::uint64_t request) {
            std::unique_lock lock(mutex);
            // Looks for the key, not the value, because nullopt is an answer too.
            return arrived.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return answers.count(request) != 0; });
        };
        const std::uint64_t first = lengths.request((folder / "two.mid"));
        ASSERT_TRUE(wait(first));
        EXPECT_NEAR(answers[first].value_or(-1), 2.0, 0.01);
        const std::uint64_t junk = lengths.request((folder / "junk.mid"));
        // May replace the junk request before that is answered, so only this one is waited for.
        const std::uint64_t missing = lengths.request((folder / "missing.mid"));
        EXPECT_GT(junk, first);
        EXPECT_GT(missing, junk);
        ASSERT_TRUE(wait(missing));
        EXPECT_EQ(answers[missing], std::nullopt);
        // Many requests at once: the last one is always answered.
        std::uint64_t last = 0;
        for (int i = 0; i < 100; ++i)
            last = lengths.request((folder / "two.mid"));
        ASSERT_TRUE(wait(last));
        // Three earlier requests and these 100 allow at most 103 answers.
        EXPECT_LT(answers.size(), 104u);
        lengths.request((folder / "two.mid")); // pending when it goes: no crash
    }
}

} // namespace
} // namespace sonvero
