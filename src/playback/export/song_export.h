#pragma once

#include "files/fileops.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

enum class AudioFormat { Wav16, Wav24, Flac, OggVorbis, Opus };

struct AudioFormatInfo {
    AudioFormat format;
    const char* name;      // as the format choice shows it
    const char* extension; // with its dot, lower case
};

// Every format, in the order the format choice offers them.
const std::vector<AudioFormatInfo>& audioFormats();
const AudioFormatInfo& formatInfo(AudioFormat format);
// True when the libsndfile of this machine writes `format`.
bool formatAvailable(AudioFormat format);
// The format a file name's extension asks for, case ignored: ".wav" WAV 16-bit, ".flac",
// ".ogg" or ".oga" Ogg Vorbis, ".opus"; nullopt for any other.
std::optional<AudioFormat> formatFromName(const std::string& path);
// Frames a second the file is written at: 44100, and 48000 for Opus, whose encoder in
// libsndfile takes no 44.1 kHz sound.
int exportSampleRate(AudioFormat format);

// Where an export goes, as the person chose it.
struct ExportChoice {
    std::string file; // raw bytes
    AudioFormat format = AudioFormat::Flac;
};

struct ExportRequest {
    std::string song;        // raw bytes
    std::string destination; // raw bytes; its folder must exist
    AudioFormat format = AudioFormat::Flac;
    // SoundFonts tried in order until one loads: the one playback uses first.
    std::vector<std::string> soundFonts;
    // How an existing destination gives way (see copyFileWithProgress).
    CopyOptions place;
    // The sound never goes past this, whatever the song holds.
    double longestSeconds = 24 * 3600.0;
    // After the song's last event the sound runs on until silent, at most this long.
    double longestTailSeconds = 5.0;
};

struct ExportResult {
    enum class Outcome {
        Written,
        Cancelled,
        NotASong,          // no Standard MIDI File, or one without any time in it
        SongUnreadable,    // the song's file failed while read (cut short, its drive gone)
        NoSoundFont,       // none of the SoundFonts loads, or FluidSynth is missing
        FormatUnavailable, // libsndfile is missing or does not write the format
        FileError,         // writing the destination failed: `ioCode` and `message` say why
        NotReplaced, // the old destination would not go to the Trash (`message`): kept, no file
    };
    Outcome outcome = Outcome::FileError;
    int ioCode = 0;            // the program's I/O error code (from errno), for FileError
    std::string message;       // the I/O error's message, or the encoder's own words
    bool cutAtLongest = false; // written, but the song goes on past longestSeconds
    double seconds = 0;        // sound written
};

// Seconds of sound rendered so far and the song's length, from the exporting thread; the
// release tail comes after the length.
using ExportProgress = std::function<void(double rendered, double length)>;

// Renders the song offline with its own synthesizer (playback's settings: the same reverb and
// chorus) and encodes it into a temporary file of the destination's folder, which takes the
// destination's name only once complete. A cancel or a failure leaves no file and the old
// destination whole. Runs on the calling thread; `cancel` may be set from any other.
[[nodiscard]] ExportResult exportSong(const ExportRequest& request, const std::atomic<bool>& cancel,
                                      const ExportProgress& progress = {});

} // namespace sonvero
