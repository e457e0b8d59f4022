/*
 * Pins down which language string selects French, how placeholders are filled, and the exact
 * wording of the texts. The tests share no state: each passes a language string to mainTexts,
 * optionTexts or one of their siblings and compares the set of texts that comes back, while fillIn
 * is tried on texts of its own. Accented letters in the expected texts are spelled as UTF-8 bytes.
 */
#include "language/language.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace sonvero {
namespace {

// The match is on bytes, so another letter case, a trailing space or a real cedilla selects
// English, as the empty string does. The cedilla literal is cut after \xa7 because a hex escape
// takes in every hex digit that follows, and the a of "ais" is one.
TEST(LanguageTest, OnlyTheExactBytesFrancaisAreFrench) {
    const struct {
        std::string language;
        bool french;
    } cases[] = {{"Francais", true},
                 {"francais", false},
                 {"FRANCAIS", false},
                 {"Francais ", false},
                 {"", false},
                 {"Anglais", false},
                 {"Fran\xc3\xa7"
                  "ais",
                  false}};
    for (const auto& c : cases) {
        EXPECT_EQ(isFrench(c.language), c.french) << c.language;
        // Comparing addresses demands one lasting object per language: a fresh copy with equal
        // texts would fail. "FRANCAIS" must yield the very object that "Anglais" yields.
        EXPECT_EQ(&mainTexts(c.language), &mainTexts(c.french ? "Francais" : "Anglais"));
        EXPECT_EQ(&optionTexts(c.language), &optionTexts(c.french ? "Francais" : "Anglais"));
    }
}

// Placeholders count from 1, may come in any order and may repeat. A value that itself holds %2
// comes out unchanged. A number beyond the values given, such as %3 with one value, stays as
// written, and so does a percent sign with no digit after it.
TEST(LanguageTest, FillInPutsEachValueAtItsRankInOnePass) {
    const struct {
        const char* text;
        std::vector<std::string> values;
        std::string filled;
    } cases[] = {
        {"Cannot open %1: %2", {"a.mid", "access denied"}, "Cannot open a.mid: access denied"},
        {"%2 then %1", {"one", "two"}, "two then one"},
        {"%1 and %1", {"x"}, "x and x"},
        {"%1", {"holds %2 itself"}, "holds %2 itself"},
        {"%3 stays, 100% too", {"a"}, "%3 stays, 100% too"},
        {"ends with %", {}, "ends with %"},
    };
    for (const auto& c : cases) {
        std::string filled;
        // fillIn gets a braced list, whose length is fixed at compile time, so the vector's size
        // has to choose the call. The default branch serves rows of two; a third value would be
        // dropped.
        switch (c.values.size()) {
        case 0:
            filled = fillIn(c.text, {});
            break;
        case 1:
            filled = fillIn(c.text, {c.values[0]});
            break;
        default:
            filled = fillIn(c.text, {c.values[0], c.values[1]});
            break;
        }
        EXPECT_EQ(filled, c.filled) << c.text;
    }
}

TEST(LanguageTest, TextsAreExactInBothLanguages) {
    const MainTexts& fr = mainTexts("Francais");
    const MainTexts& en = mainTexts("");
    const OptionTexts& ofr = optionTexts("Francais");
    const OptionTexts& oen = optionTexts("");
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {fr.msgDelete, "Etes-vous s\xc3\xbbr de vouloir effacer "},
        {en.msgDelete, "Are you sure you want to delete "},
        {fr.msgChooseFile, "Veuillez choisir un fichier !"},
        {en.msgChooseFile, "Please choose a file !"},
        {fr.msgOverwrite, "Voulez-vous \xc3\xa9"
                          "craser "},
        {en.msgOverwrite, "Do you want to overwrite "},
        {fr.txtSize, "Taille : "},
        {en.txtSize, "Size : "},
        {fr.txtBytes, " octets"},
        {en.txtBytes, " bytes"},
        {fr.play, "Jouer"},
        {en.play, "Play"},
        {fr.stop, "Arr\xc3\xaater"},
        {en.stop, "Stop"},
        {fr.exit, "Quitter"},
        {en.exit, "Exit"},
        {fr.copy, "Copier"},
        {en.copy, "Copy"},
        {fr.move, "D\xc3\xa9placer"},
        {en.move, "Move"},
        {fr.remove, "Effacer"},
        {en.remove, "Delete"},
        {ofr.chkConfir, "Demande Confirmation"},
        {oen.chkConfir, "Ask confirmation when"},
        {ofr.label1, "pour effacer des fichiers."},
        {oen.label1, "deleting file."},
        {ofr.chkRecycle, "Utiliser la Corbeille."},
        {oen.chkRecycle, "Send File to Recycle Bin."},
        {ofr.save, "Sauvegarder"},
        {oen.save, "Save"},
        {ofr.cancel, "Annuler"},
        {oen.cancel, "Cancel"},
        {lengthTexts("Francais").length, "Dur\xc3\xa9"
                                         "e : "},
        {lengthTexts("").length, "Length : "},
        {soundFontTexts("Francais").menu, "SoundFont..."},
        {soundFontTexts("").menu, "SoundFont..."},
        {soundFontTexts("Francais").standard, "Par &d\xc3\xa9"
                                              "faut"},
        {soundFontTexts("").standard, "&Default"},
        {soundFontTexts("Francais").cancel, "Annuler"},
        {soundFontTexts("").cancel, "Cancel"},
        {soundFontTexts("Francais").ok, "OK"},
        {soundFontTexts("").ok, "OK"},
        {outputTexts("Francais").menu, "Sortie..."},
        {outputTexts("").menu, "Output..."},
        {outputTexts("Francais").builtIn, "Synth\xc3\xa9tiseur int\xc3\xa9gr\xc3\xa9"},
        {outputTexts("").builtIn, "Built-in synthesizer"},
        {outputTexts("Francais").cancel, "Annuler"},
        {outputTexts("").cancel, "Cancel"},
    };
    for (const auto& [actual, expected] : pairs)
        EXPECT_EQ(actual, expected);
}

// The song window's texts in both languages: none empty, and the access keys of the controls
// shown together all different (the one button's Play, Pause and Resume never show together).
TEST(LanguageTest, SongWindowTextsAreWholeAndTheirAccessKeysDistinct) {
    for (const char* language : {"Francais", "Anglais"}) {
        SCOPED_TRACE(language);
        const SongTexts& words = songTexts(language);
        // The list is kept by hand: a text added to SongTexts goes unchecked until it is named
        // here. No entry may be null, since each is turned into a std::string.
        const std::vector<const char*> all = {
            words.menu,     words.title,     words.noSong,     words.play,      words.pause,
            words.resume,   words.previous,  words.next,       words.position,  words.positionHelp,
            words.times,    words.mode,      words.modes[0],   words.modes[1],  words.modes[2],
            words.modes[3], words.modes[4],  words.detailsTab, words.lyricsTab, words.shapingTab,
            words.panes,    words.details,   words.lyrics,     words.reading,   words.noLyrics,
            words.tempo,    words.transpose, words.semitones,  words.channel,   words.mute,
            words.solo,     words.reset,     words.unused};
        for (const char* text : all)
            EXPECT_NE(std::string(text), "");
        // Gives the access key of a text: "&Default" yields "d". A missing '&' fails the
        // expectation but does not stop the lambda; npos + 1 then wraps to 0 and the first byte
        // serves as the key.
        const auto key = [](const char* text) {
            const std::string s(text);
            const auto at = s.find('&');
            EXPECT_NE(at, std::string::npos) << s;
            // The letter after '&', folded to lower case (é stays as its bytes).
            std::string letter =
                s.substr(at + 1, (static_cast<unsigned char>(s[at + 1]) < 0x80) ? 1 : 2);
            for (char& c : letter)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return letter;
        };
        // One round for each label the button can carry. The set starts empty each time, so Play
        // and Pause may share a letter, but neither may share one with the other nine texts.
        for (const char* button : {words.play, words.pause, words.resume}) {
            std::set<std::string> keys;
            for (const char* text :
                 {button, words.previous, words.next, words.mode, words.detailsTab, words.lyricsTab,
                  words.shapingTab, words.tempo, words.transpose, words.reset})
                EXPECT_TRUE(keys.insert(key(text)).second) << text << " with " << button;
        }
    }
    // Wrapped in std::string because EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_EQ(std::string(songTexts("Francais").noLyrics), "Pas de paroles");
    EXPECT_EQ(std::string(songTexts("").noLyrics), "No lyrics");
    EXPECT_EQ(std::string(songTexts("Francais").menu), "Morceau...");
    EXPECT_EQ(std::string(songTexts("").menu), "Song...");
}

} // namespace
} // namespace sonvero
