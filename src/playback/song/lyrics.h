#pragma once

#include "playback/song/song_file.h"
#include "playback/song/text_encoding.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvero {

struct LyricSyllable {
    double seconds = 0; // when it is sung
    std::string text;   // UTF-8, spaces kept as the song has them
};

struct LyricLine {
    bool paragraph = false; // a new paragraph starts with it (always so for the first line)
    std::vector<LyricSyllable> syllables; // never empty
};

// A karaoke header line ("@T" title, "@L" language, "@I" information...).
struct LyricHeader {
    char kind = 0; // the letter after "@", 0 when there is none
    std::string text;
};

// A song's words. From its lyric events; where it has none, from its text events as karaoke
// (.kar) songs write them: "@" starts a header line, "\" a new paragraph, "/" a new line.
// Carriage returns and line feeds in either break lines, an empty line a paragraph.
struct Lyrics {
    static constexpr std::size_t maxSyllables = 100000;
    static constexpr std::size_t maxHeaderLines = 64;

    std::vector<LyricLine> lines; // empty: the song has no words
    std::vector<LyricHeader> header;
    TextEncoding encoding = TextEncoding::Utf8;
    bool karaoke = false; // read from text events
    // More than maxSyllables, or than 4 MiB of words (each text read up to 1 KiB): the rest
    // is left out.
    bool cut = false;
    bool empty() const { return lines.empty(); }
};

// Where a song's words could not be read.
class LyricsError : public std::runtime_error {
  public:
    enum class Reason { CannotOpen, NotASong, ReadFailed, Cancelled };
    explicit LyricsError(Reason reason);
    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

// Reads the words of the song at `path` (raw bytes) in one pass; throws LyricsError. Text
// events count as words only when their song has no lyric events and they look like words:
// a karaoke mark ("@", "\" or "/" in front) or a ".kar" name, or texts at two times or more in
// one track. The words come from the one track that holds the most of them.
Lyrics readLyrics(const std::string& path, const std::atomic<bool>* cancel = nullptr);
Lyrics readLyrics(const SongFile& file, bool karaokeName,
                  const std::atomic<bool>* cancel = nullptr);

// The syllable being sung at `seconds`: the last one started by then; nullopt before the first.
struct LyricPlace {
    std::size_t line = 0;
    std::size_t syllable = 0;
    friend bool operator==(const LyricPlace&, const LyricPlace&) = default;
};
std::optional<LyricPlace> lyricAt(const Lyrics& lyrics, double seconds);

} // namespace sonvero
