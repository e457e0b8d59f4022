#pragma once

#include <initializer_list>
#include <string>

namespace sonvero {

// Texts that follow the interface language, as UTF-8.
struct MainTexts {
    const char* msgDelete;
    const char* msgChooseFile;
    const char* msgOverwrite;
    const char* txtSize;
    const char* txtBytes;
    const char* play;
    const char* stop;
    const char* exit;
    const char* copy;
    const char* move;
    const char* remove;
};

struct OptionTexts {
    const char* chkConfir;
    const char* label1;
    const char* chkRecycle;
    const char* save;
    const char* cancel;
};

// The folder picker's own texts; OK reads the same in both languages. "%1": a folder's or a
// name's shown form.
struct PickerTexts {
    const char* title;
    const char* folder; // the path field's label, with its access key
    const char* ok;
    const char* cancel;
    const char* newFolder;       // the button, with its access key
    const char* newFolderTitle;  // the window that asks for the new folder's name
    const char* newFolderName;   // its field's label
    const char* nameTaken;       // a new folder's name that something has already
    const char* createMissing;   // a typed folder that is not there, the one above it is
    const char* missingOnTheWay; // a typed folder that is not there, nor the one above it
};

// What screen readers say of the main window's controls (names, then descriptions).
struct AccessTexts {
    const char* driveBox;
    const char* driveBoxHelp;
    const char* folders;
    const char* foldersHelp;
    const char* files;
    const char* filesHelp;
    const char* volume;
    const char* volumeHelp;
    const char* sizeHelp;
    const char* linkHelp;
    const char* progress; // the progress bar of copies and exports
};

// The song length label's text before a length, and after the times of a paused song.
struct LengthTexts {
    const char* length;
    const char* paused;
};

// The output choice: its window-menu entry, its dialog, the built-in synthesizer's name, a
// stored port the system does not show now, and the message of a port missing at Play ("%1":
// the port's name).
struct OutputTexts {
    const char* menu;
    const char* title;
    const char* outputs; // the list's label, with its access key
    const char* builtIn;
    const char* absent;
    const char* ok;
    const char* cancel;
    const char* missing;
};

// The SoundFont picker's texts, its window-menu entry and the messages of a SoundFont that
// could not be loaded or that changed on its drive while in use ("%1": the file's shown name).
struct SoundFontTexts {
    const char* menu;
    const char* title;
    const char* files; // the file list's name for screen readers
    const char* file;  // the path field's label, with its access key
    const char* standard;
    const char* ok;
    const char* cancel;
    const char* loadFailed;
    const char* changed;
};

// The export's window-menu entry, its file picker, its question and its messages ("%1": the
// song's shown name).
struct ExportTexts {
    const char* menu;
    const char* title;
    const char* name;   // the name field's label, with its access key
    const char* format; // the format choice's label, with its access key
    const char* ok;
    const char* cancel;
    const char* askCancel;
    const char* notASong;
    const char* songUnreadable;
    const char* noSoundFont;
    const char* formatUnavailable;
    const char* cutShort;
    const char* askQuit;  // Exit while an export runs
    const char* progress; // beside the bar: "%1" the song's shown name, "%2" the percentage
    const char* written;  // the short line after a whole file ("%1": the song's shown name)
    const char* failed;   // the short line after a failure ("%1": the song's shown name)
    const char* stopped;  // the short line after a cancel
};

// What the window says of a path given to the program that it cannot show ("%1": the path's
// shown form, "%2": the reason).
struct OpenTexts {
    const char* cannotOpen;
    const char* notFound;     // a reason
    const char* accessDenied; // a reason
    const char* notMidi;
};

// The song window: its window-menu entry, its controls and what they say ("%1": a value).
struct SongTexts {
    const char* menu;
    const char* title;
    const char* noSong;
    const char* play; // each button's text with its access key
    const char* pause;
    const char* resume;
    const char* previous;
    const char* next;
    const char* position;     // the position slider's name for screen readers
    const char* positionHelp; // its keys
    const char* times;        // the elapsed and length label's name for screen readers
    const char* mode;         // the play mode choice's label, with its access key
    const char* modes[5];     // stop at the end, on through the folder, repeat the song, repeat
                              // the folder, shuffle
    const char* detailsTab;
    const char* lyricsTab;
    const char* shapingTab;
    const char* panes;   // the three panes' name for screen readers
    const char* details; // the details pane's name for screen readers
    const char* lyrics;  // the lyrics pane's name for screen readers
    const char* reading; // while the song is being read
    const char* noLyrics;
    const char* tempo;     // label, with its access key
    const char* transpose; // label, with its access key
    const char* semitones; // the transpose value's unit
    const char* channel;   // "%1": its number (1-16), "%2": its instrument
    const char* mute;
    const char* solo;
    const char* reset;
    const char* unused; // a channel the song does not use
};

// The song window's details pane: each line's label, and the forms of its values ("%1", "%2"...
// the values).
struct DetailsTexts {
    const char* title;
    const char* copyright;
    const char* texts;
    const char* trackNames;
    const char* track; // "%1": its number, "%2": its name
    const char* format;
    const char* tracks;
    const char* timing;
    const char* ticksPerQuarter; // "%1"
    const char* smpte;           // "%1" frames a second, "%2" ticks a frame
    const char* tempo;
    const char* bpm;      // "%1"
    const char* bpmRange; // "%1" first, "%2" lowest, "%3" highest
    const char* timeSignatures;
    const char* keySignatures;
    const char* at; // "%1" a value, "%2" the time it comes at
    const char* major;
    const char* minor;
    const char* noteNames[7]; // C D E F G A B
    const char* sharp;
    const char* flat;
    const char* length;
    const char* notes;
    const char* instruments;
    const char* channel; // "%1": its number
    const char* drums;   // after channel 10's number
    const char* bank;    // "%1" MSB, "%2" LSB
    const char* more;    // "%1": how many more the song holds than are shown
    const char* none;    // a song without any of a kind
    const char* output;  // the label of what the song plays on
    const char* builtInSynthesizer;
};

// The Trash layer's messages ("%1": the file's shown name in quotes, "%2": the reason).
struct TrashTexts {
    const char* cannotDelete;
    const char* cannotTrash;
    const char* trashUnusable;  // a reason; "%1": the data folder's shown form
    const char* noTrashOnDrive; // a reason
    const char* tooManyOfName;  // a reason
    const char* notReplaced;    // added after a message when an old file stayed in its place
};

// `text` with "%1", "%2"... each replaced by the value of that rank; one pass, so a value that
// holds "%2" itself stays as it is.
std::string fillIn(const char* text, std::initializer_list<std::string> values);

// French only for the exact bytes "Francais"; any other value, empty included, is English.
bool isFrench(const std::string& language);
const MainTexts& mainTexts(const std::string& language);
const OptionTexts& optionTexts(const std::string& language);
const PickerTexts& pickerTexts(const std::string& language);
const AccessTexts& accessTexts(const std::string& language);
const LengthTexts& lengthTexts(const std::string& language);
const SoundFontTexts& soundFontTexts(const std::string& language);
const OutputTexts& outputTexts(const std::string& language);
const ExportTexts& exportTexts(const std::string& language);
const TrashTexts& trashTexts(const std::string& language);
const SongTexts& songTexts(const std::string& language);
const DetailsTexts& detailsTexts(const std::string& language);
// Chosen by a flag: its callers hold the language as isFrench gives it.
const OpenTexts& openTexts(bool french);

} // namespace sonvero
