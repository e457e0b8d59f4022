#include "files/name_list.h"

#include "files/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvero {
namespace {

// Names as folders hold them: shared prefixes, every case of the extension, Latin-1 bytes, an
// empty name, and enough of them that the block is grown many times over.
std::vector<std::string> scatteredNames(std::size_t count) {
    const char* words[] = {"Bach", "bach", "BACH", "chopin", "Satie \xe9t\xe9", "", "a"};
    const char* endings[] = {".mid", ".MID", ".Mid", ""};
    std::mt19937 random(7);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
        names.push_back(std::string(words[random() % 7]) + std::to_string(random() % 50) +
                        endings[random() % 4]);
    return names;
}

TEST(NameList, KeepsEveryNameAndSortsAsTheListsDo) {
    for (const std::size_t count : {0u, 1u, 2u, 300u, 20000u}) {
        SCOPED_TRACE(count);
        const std::vector<std::string> names = scatteredNames(count);
        NameList list;
        for (const std::string& name : names)
            list.push_back(name);
        ASSERT_EQ(list.toVector(), names);

        std::vector<std::string> sorted = names;
        std::stable_sort(sorted.begin(), sorted.end(), lessIgnoringCase);
        list.sortIgnoringCase();
        EXPECT_EQ(list.toVector(), sorted);
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 500); ++i) {
            const auto found = list.findSorted(sorted[i]);
            ASSERT_TRUE(found.has_value()) << sorted[i];
            EXPECT_EQ(list[*found], sorted[i]); // the same bytes, not a name differing in case
        }
        EXPECT_FALSE(list.findSorted("bACH1.mid_").has_value());
    }
}

TEST(NameList, CopiesAndMovesStandAlone) {
    NameList original{"b.mid", "A.mid", "c \xe9.mid"};
    NameList copy = original;
    original.push_back("d.mid");
    original.sortIgnoringCase();
    EXPECT_EQ(copy.toVector(), (std::vector<std::string>{"b.mid", "A.mid", "c \xe9.mid"}));
    EXPECT_EQ(original.toVector(),
              (std::vector<std::string>{"A.mid", "b.mid", "c \xe9.mid", "d.mid"}));

    NameList moved = std::move(copy);
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_TRUE(copy.empty()); // NOLINT: a moved-from list is empty and usable
    copy.push_back("again.mid");
    EXPECT_EQ(copy[0], "again.mid");

    moved = original;
    EXPECT_TRUE(moved == original);
    moved = NameList{};
    EXPECT_TRUE(moved.empty());
}

TEST(NameList, RefusesANameItCannotKeep) {
    NameList list{"kept.mid"};
    EXPECT_THROW(list.push_back(std::string(70000, 'x')), std::length_error);
    EXPECT_EQ(list.toVector(), std::vector<std::string>{"kept.mid"});
    list.push_back(std::string(255, 'y')); // the longest name a Linux folder holds
    EXPECT_EQ(list[1].size(), 255u);
}

} // namespace
} // namespace sonvero
