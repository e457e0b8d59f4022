#include "playback/synth/soundfont_loader.h"
#include "song_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace sonvero {
namespace {

// A choice made again once its load is over: nothing more loads when that load gave it (the
// window repeats at its start the choice a song opened from outside loaded); a choice that
// did not load (a missing file) loads, and is told, again.
TEST(SoundFontLoader, TheSameChoiceAgainLoadsOnlyWhenItsLoadDidNotGiveIt) {
    SKIP_WITHOUT_SOUNDFONT();
    const test::TempFolder folder;
    const std::string missing = folder / "missing.sf2";
    struct Case {
        std::string choice;
        bool loadsAgain;
    };
    for (const Case& c : {Case{test::testSoundFont, false}, Case{"", false}, Case{missing, true}}) {
        SCOPED_TRACE(c.choice);
        auto finished = std::make_shared<std::atomic<int>>(0);
        auto failures = std::make_shared<std::atomic<int>>(0);
        SoundFontLoader::Settings settings;
        settings.soundFont = test::testSoundFont; // the look-up
        const auto loader =
            std::make_shared<SoundFontLoader>(settings, [finished] { ++*finished; });
        loader->onFailure([failures](const std::string&) { ++*failures; });
        loader->choose(c.choice);
        loader->start();
        ASSERT_TRUE(loader->waitLoads(std::chrono::seconds(60)));
        ASSERT_EQ(*finished, 1);
        const int failed = *failures;

        loader->choose(c.choice);
        ASSERT_TRUE(loader->waitLoads(std::chrono::seconds(60)));
        EXPECT_EQ(*finished, c.loadsAgain ? 2 : 1);
        EXPECT_EQ(*failures, c.loadsAgain ? failed + 1 : failed);

        // Another choice between the two: the first loads again.
        loader->choose(c.choice.empty() ? test::testSoundFont : "");
        ASSERT_TRUE(loader->waitLoads(std::chrono::seconds(60)));
        const int before = *finished;
        loader->choose(c.choice);
        ASSERT_TRUE(loader->waitLoads(std::chrono::seconds(60)));
        EXPECT_EQ(*finished, before + 1);
        loader->quit();
    }
}

} // namespace
} // namespace sonvero
