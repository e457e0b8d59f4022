/*
 * Loads and saves the program's settings, each function working through a SettingsKey of its own
 * on the given file, so nothing is shared between calls but the file itself. Loads open or peek at
 * the key, then read values by name; saves create it, change values in memory, and write them out
 * with close. StoreError is how a refused read or write arrives, and each function decides whether
 * to collect it, swallow it or let it through to the caller.
 */
#include "settings/settings.h"

#include "files/names.h"
#include "settings/store.h"

#include <cstdio>
#include <optional>

namespace sonvero {

namespace {

// Runs one read; a store error is recorded and the caller goes on with the next value.
template <typename Read> void readOrReport(std::vector<std::string>& errors, Read read) {
    // The assignment sits inside `read`, so when the store throws, the destination keeps the value
    // it had. Exceptions other than StoreError pass through.
    try {
        read();
    } catch (const StoreError& error) {
        errors.emplace_back(error.what());
    }
}

void takeNoticeInto(SettingsKey& key, std::vector<std::string>& errors) {
    std::string notice = key.takeNotice();
    if (!notice.empty())
        errors.push_back(std::move(notice));
}

} // namespace

LoadOutcome loadStoredSettings(const std::filesystem::path& file, MemorySettings& settings) {
    LoadOutcome outcome;
    SettingsKey key(file);
    const bool opened = key.open();
    // Taken before the test of `opened`: a damaged file can be mended, leaving a notice, and still
    // hold no section for the key, which makes open return false.
    takeNoticeInto(key, outcome.errors);
    if (!opened)
        return outcome;
    readOrReport(outcome.errors, [&] { outcome.folder = key.readString("repertoire"); });
    readOrReport(outcome.errors,
                 [&] { settings.askConfirmation = key.readFlag("confirmation").value_or(true); });
    // Value names match with ASCII case ignored, so this finds what saveOptionChoices writes as
    // "langue".
    readOrReport(outcome.errors, [&] { settings.language = key.readString("Langue"); });
    readOrReport(outcome.errors,
                 [&] { settings.useRecycleBin = key.readFlag("recycle").value_or(true); });
    readOrReport(outcome.errors, [&] { outcome.soundFont = key.readString("soundfont"); });
    readOrReport(outcome.errors, [&] { outcome.output = key.readString("sortie"); });
    key.close();
    return outcome;
}

std::string peekSoundFont(const std::filesystem::path& file) {
    SettingsKey key(file);
    if (!key.peek())
        return {};
    try {
        return key.readString("soundfont");
    } catch (const StoreError&) {
        return {}; // loadStoredSettings reports it
    }
}

std::string saveDirectory(const std::filesystem::path& file, const std::string& folder) {
    SettingsKey key(file);
    // Silent whatever the cause: an error here would keep the main window from ever closing.
    if (!key.create())
        return {};
    // Changes only the document in memory; the file is replaced in close.
    key.writeString("repertoire", folder);
    key.close();
    return key.takeNotice();
}

std::string saveSoundFont(const std::filesystem::path& file, const std::string& soundFont) {
    SettingsKey key(file);
    // After a Refused failure the key holds no state, so the write below throws StoreError and the
    // caller learns of it. NoFolder returns silently instead.
    if (!key.create() && key.createFailure() != SettingsKey::CreateFailure::Refused)
        return {};
    key.writeString("soundfont", soundFont);
    // Called explicitly because the destructor swallows a StoreError; the notice outlives the
    // close.
    key.close();
    return key.takeNotice();
}

std::optional<std::pair<int, int>> readSongWindowPlace(const std::filesystem::path& file) {
    SettingsKey key(file);
    if (!key.peek())
        return std::nullopt;
    try {
        const std::string text = key.readString("songwindow");
        int left = 0, top = 0;
        char tail = 0;
        // The extra %c catches trailing text: "12,34" converts two items and is accepted, "12,34x"
        // converts three, and "12" or an empty string fewer than two.
        if (std::sscanf(text.c_str(), "%d,%d%c", &left, &top, &tail) != 2)
            return std::nullopt;
        return std::pair(left, top);
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

void saveSongWindowPlace(const std::filesystem::path& file, int left, int top) {
    try {
        SettingsKey key(file);
        if (!key.create())
            return;
        key.writeString("songwindow", std::to_string(left) + "," + std::to_string(top));
        key.close();
    } catch (const StoreError&) {
        // Only a convenience: the window still opens, centred, next time.
    }
}

std::string saveOutput(const std::filesystem::path& file, const std::string& port) {
    SettingsKey key(file);
    if (!key.create() && key.createFailure() != SettingsKey::CreateFailure::Refused)
        return {};
    key.writeString("sortie", port);
    key.close();
    return key.takeNotice();
}

std::vector<std::string> readOptionChoices(const std::filesystem::path& file,
                                           OptionChoices& choices) {
    std::vector<std::string> errors;
    SettingsKey key(file);
    const bool opened = key.open();
    takeNoticeInto(key, errors);
    if (!opened)
        return errors;
    readOrReport(errors, [&] {
        const std::string language = key.readString("langue");
        // An absent language reads as an empty string and so clears `french`; a read that throws
        // leaves it alone.
        choices.french = equalIgnoringCase(language, "Francais");
    });
    readOrReport(errors, [&] {
        // An absent flag is nullopt, which does not equal false, so the caller's choice stands.
        if (key.readFlag("recycle") == false)
            choices.recycle = false;
    });
    readOrReport(errors, [&] {
        if (key.readFlag("confirmation") == false)
            choices.confirmation = false;
    });
    key.close();
    return errors;
}

std::string saveOptionChoices(const std::filesystem::path& file, const OptionChoices& choices) {
    SettingsKey key(file);
    // With no folder for the file the key cannot be created: nothing is said. A file that is
    // there but cannot be written refuses the first write below, so Save never seems to work.
    if (!key.create() && key.createFailure() != SettingsKey::CreateFailure::Refused)
        return {};
    key.writeString("langue", choices.french ? "Francais" : "Anglais");
    key.writeFlag("recycle", choices.recycle);
    key.writeFlag("confirmation", choices.confirmation);
    // One replacement of the file carries all three choices.
    key.close();
    return key.takeNotice();
}

} // namespace sonvero
