#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonvero {

// The settings the main window keeps in memory for the whole run. With nothing stored the
// deletion choices are those the options dialog shows at its first opening: ask, and the Trash.
struct MemorySettings {
    std::string language; // as stored, bytes unchanged
    bool askConfirmation = true;
    bool useRecycleBin = true;
};

// What one load found besides the settings.
struct LoadOutcome {
    std::string folder;              // "repertoire", empty when absent
    std::string soundFont;           // "soundfont", raw bytes; empty: the platform's look-up
    std::string output;              // "sortie", a MIDI port's name; empty: built-in synthesizer
    std::vector<std::string> errors; // store messages to show, in order (notice first)
};

// Reads folder, flags and language into `settings`. A value that cannot be read is reported
// and passed over; the others are still read. An absent flag reads as 1, as the dialog shows it.
LoadOutcome loadStoredSettings(const std::filesystem::path& file, MemorySettings& settings);

// The stored SoundFont (raw bytes), read without mending or reporting anything: a look ahead of
// loadStoredSettings. Empty when absent or unreadable.
std::string peekSoundFont(const std::filesystem::path& file);

// Stores the folder. Throws StoreError when the write is refused; a key that cannot be
// created is passed over silently. Returns the store's notice about a file it had to keep
// aside (to show once), usually empty.
std::string saveDirectory(const std::filesystem::path& file, const std::string& folder);

// Stores the SoundFont chosen (raw bytes; empty: the platform's look-up). Throws StoreError
// when the write is refused; silent only when no folder can hold the file. Returns the store's
// notice about a file it had to keep aside, usually empty.
std::string saveSoundFont(const std::filesystem::path& file, const std::string& soundFont);

// Where the song window was last left: its frame's top-left corner; nullopt when none is
// stored or the value cannot be read.
std::optional<std::pair<int, int>> readSongWindowPlace(const std::filesystem::path& file);
// Stores it. Never throws: a place that cannot be stored is only lost for the next run.
void saveSongWindowPlace(const std::filesystem::path& file, int left, int top);

// Stores the output chosen: a MIDI port's name, empty for the built-in synthesizer. Fails and
// reports as saveSoundFont does.
std::string saveOutput(const std::filesystem::path& file, const std::string& port);

// The options dialog's three choices; the defaults are the dialog's initial state.
struct OptionChoices {
    bool french = true;
    bool confirmation = true;
    bool recycle = true;
};

// Reads the dialog's choices (language compared with case ignored; a false flag unticks).
// Returns the messages of values that could not be read; the others are still read.
std::vector<std::string> readOptionChoices(const std::filesystem::path& file,
                                           OptionChoices& choices);

// Writes "langue", "recycle" and "confirmation". Throws StoreError when a write is refused,
// also when the file cannot be locked, read or replaced; silent only when no folder can hold it.
// Returns the store's notice about a file it had to keep aside, usually empty.
std::string saveOptionChoices(const std::filesystem::path& file, const OptionChoices& choices);

} // namespace sonvero
