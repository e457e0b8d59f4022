/*
 * Checks the song list's selection, by stepping and by index, along with the path built from it,
 * and the helpers that turn file names into titles and stems. A selection is an optional index
 * into the names given to setSongs, so setSongs has to come before select.
 */
#include "files/names.h"
#include "files/song_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sonvero {
namespace {

// Next and Previous move as the arrow keys do, and never past the list's ends.
TEST(SongList, NextAndPreviousStopAtTheEnds) {
    struct Case {
        const char* name;
        std::size_t songs;
        std::optional<std::size_t> selected;
        bool forward;
        std::optional<std::size_t> after; // nullopt: it did not move
    };
    // With nothing selected, both directions land on song 0. That 0 is still a filled optional, so
    // has_value() counts it as a move.
    const Case cases[] = {
        {"next from the first", 3, 0, true, 1},
        {"next from the last", 3, 2, true, std::nullopt},
        {"previous from the first", 3, 0, false, std::nullopt},
        {"previous from the last", 3, 2, false, 1},
        {"next with none selected", 3, std::nullopt, true, 0},
        {"previous with none selected", 3, std::nullopt, false, 0},
        {"empty list", 0, std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongList list;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.songs; ++i)
            names.push_back("song" + std::to_string(i) + ".mid");
        list.setSongs("/music", NameList(names));
        list.select(c.selected);
        // Asked before moving, since the answer depends on the current selection; it must agree
        // with what next or previous then returns.
        EXPECT_EQ(c.forward ? list.canGoNext() : list.canGoPrevious(), c.after.has_value());
        EXPECT_EQ(c.forward ? list.next() : list.previous(), c.after.has_value());
        EXPECT_EQ(list.selected(), c.after ? c.after : c.selected);
    }
}

TEST(SongList, SelectionAndPaths) {
    SongList list;
    // The root folder already ends in a slash, so the path must be "/b\xE9.MID" and not start with
    // two. The raw byte stays, as the path has to open the file.
    list.setSongs("/", {"a.mid", "b\xE9.MID"});
    EXPECT_EQ(list.selectedPath(), "");
    list.select(1);
    EXPECT_EQ(list.selectedPath(), "/b\xE9.MID");
    list.select(2); // past the end: none
    EXPECT_EQ(list.selected(), std::nullopt);
    // Index 0 would also be valid in the new one-song list, so only a real reset explains the
    // empty selection.
    list.select(0);
    list.setSongs("/music", {"c.mid"});
    EXPECT_EQ(list.selected(), std::nullopt) << "a new folder starts with nothing selected";
}

TEST(SongNames, TitlesAndStems) {
    EXPECT_EQ(songTitle("Suite"), "Suite");
    EXPECT_EQ(songTitle("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9") << "UTF-8 stays";
    EXPECT_EQ(songTitle("\xC9t\xE9"), "\xC3\x89t\xC3\xA9") << "else Latin-1";
    EXPECT_EQ(songTitle("\x80"), "\xC2\x80") << "Latin-1, not Windows-1252";
    EXPECT_EQ(songStem("song.mid"), "song");
    EXPECT_EQ(songStem("SONG.MiD"), "SONG");
    EXPECT_EQ(songStem(".mid"), ".mid");
    EXPECT_EQ(songStem("song.midi"), "song.midi");
}

} // namespace
} // namespace sonvero
