/*
 * Finds the words of a MIDI song and lays them out in timed lines. readLyrics() walks the events
 * once and notes only where the texts lie, then settles on one kind of text and one track, copies
 * those bytes, guesses a single encoding for them and feeds them through addText() to a
 * LineBuilder. The file's bytes are read inside guardedRead(), and a failed read ends in a
 * LyricsError. lyricAt() searches the finished lines by time and relies on each of them having a
 * syllable.
 */
#include "playback/song/lyrics.h"

#include "playback/song/midi_file.h"
#include "playback/song/song_cursor.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace sonvero {

namespace {

constexpr std::uint8_t metaText = 0x01;
constexpr std::uint8_t metaLyric = 0x05;
// Bytes read of one text at most (a syllable or a line), and of all the words together.
constexpr std::uint32_t maxRawText = 1024;
// 4 MiB, counted for each kind of text on its own.
constexpr std::size_t maxRawWords = std::size_t{4} << 20;

// Where one text lies: payload is its offset in the file's bytes, and size is already capped at
// maxRawText.
struct Found {
    double seconds = 0;
    std::size_t payload = 0;
    std::uint32_t size = 0;
    std::uint32_t track = 0;
};

// Texts of one kind, as many as the bounds let in.
struct FoundTexts {
    std::vector<Found> found;
    std::size_t bytes = 0;
    bool cut = false;
    void add(const Found& text) {
        // A text that does not fit is left out whole, but a shorter one after it may still go in:
        // with 4194000 bytes held, 1024 more are refused and 200 more are taken.
        if (found.size() == Lyrics::maxSyllables || bytes + text.size > maxRawWords) {
            cut = true;
            return;
        }
        found.push_back(text);
        bytes += text.size;
    }
};

// Folds only ASCII letters, so the locale plays no part: "SONG.KAR" matches.
bool endsWithKar(const std::string& path) {
    constexpr std::string_view ending = ".kar";
    if (path.size() < ending.size())
        return false;
    for (std::size_t i = 0; i < ending.size(); ++i) {
        const char c = path[path.size() - ending.size() + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ending[i])
            return false;
    }
    return true;
}

const char* messageOf(LyricsError::Reason reason) {
    switch (reason) {
    case LyricsError::Reason::CannotOpen:
        return "the song cannot be opened";
    case LyricsError::Reason::NotASong:
        return "not a MIDI song";
    case LyricsError::Reason::ReadFailed:
        return "the song could not be read";
    case LyricsError::Reason::Cancelled:
        return "cancelled";
    }
    return "";
}

// Puts syllables into lines as the marks and line breaks say.
class LineBuilder {
  public:
    explicit LineBuilder(Lyrics& lyrics) : lyrics_(lyrics) {}

    // A break is only remembered until the next syllable, so breaks at the end leave no empty
    // line. In "a", break, break, "b" the first break sets Line and the second raises it to
    // Paragraph, so "b" opens a paragraph.
    void lineBreak() {
        // A break with nothing since the last one leaves an empty line: a paragraph.
        if (pending_ != Break::None && (empty_ || lyrics_.lines.empty()))
            pending_ = Break::Paragraph;
        else if (pending_ == Break::None)
            pending_ = Break::Line;
        empty_ = true;
    }
    void paragraph() {
        pending_ = Break::Paragraph;
        empty_ = true;
    }
    // False when the cap is reached.
    bool syllable(double seconds, std::string text) {
        // An empty piece leaves a pending break in place for the next real syllable.
        if (text.empty())
            return true;
        // Counted again here because one text can split into several syllables, so the bound in
        // FoundTexts does not cover this.
        if (count_ == Lyrics::maxSyllables) {
            lyrics_.cut = true;
            return false;
        }
        ++count_;
        if (lyrics_.lines.empty() || pending_ != Break::None) {
            // A line is made only when a syllable is there to go into it, so no line is ever
            // empty; lyricAt() takes front() of each without asking.
            LyricLine line;
            line.paragraph = lyrics_.lines.empty() || pending_ == Break::Paragraph;
            lyrics_.lines.push_back(std::move(line));
        }
        pending_ = Break::None;
        empty_ = false;
        lyrics_.lines.back().syllables.push_back({seconds, std::move(text)});
        return true;
    }

  private:
    enum class Break { None, Line, Paragraph };
    Lyrics& lyrics_;
    Break pending_ = Break::None;
    bool empty_ = true;
    std::size_t count_ = 0;
};

// Splits `text` on CR, LF and CR LF; each break goes to the builder.
bool addText(LineBuilder& builder, double seconds, std::string_view text) {
    std::size_t start = 0;
    // Runs one step past the last character so that the piece after the last break is passed on
    // too. "a\r\nb" gives "a", one break and "b", the LF being skipped with its CR.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        if (!builder.syllable(seconds, std::string(text.substr(start, i - start))))
            return false;
        if (i == text.size())
            break;
        builder.lineBreak();
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return true;
}

} // namespace

LyricsError::LyricsError(Reason reason) : std::runtime_error(messageOf(reason)), reason_(reason) {}

Lyrics readLyrics(const std::string& path, const std::atomic<bool>* cancel) {
    const auto file = SongFile::open(path);
    if (file == nullptr)
        throw LyricsError(LyricsError::Reason::CannotOpen);
    return readLyrics(*file, endsWithKar(path), cancel);
}

Lyrics readLyrics(const SongFile& file, bool karaokeName, const std::atomic<bool>* cancel) {
    std::optional<SongLayout> layout;
    if (!guardedRead(file, [&] { layout = readLayout(file.bytes()); }))
        throw LyricsError(LyricsError::Reason::ReadFailed);
    if (!layout)
        throw LyricsError(LyricsError::Reason::NotASong);

    // One pass: where the words are. Only their places are kept, a bounded number.
    const std::uint8_t* bytes = file.bytes().data();
    FoundTexts lyricEvents;
    FoundTexts textEvents;
    std::vector<Found> headerEvents;
    bool marked = false;
    bool cancelled = false;
    SongCursor cursor(file, *layout);
    const bool whole = guardedRead(file, [&] {
        cursor.rewind();
        SongEvent event;
        for (std::uint64_t count = 0; cursor.next(event); ++count) {
            // Looks at the flag on event 0 and then every 65536 events, so a cancel set beforehand
            // stops the pass at once.
            if ((count & 0xFFFF) == 0 && cancel != nullptr && cancel->load()) {
                cancelled = true;
                return;
            }
            // Skipping empty texts also means there is a first byte to look at below.
            if (event.kind != EventKind::Meta || event.size == 0)
                continue;
            const Found found{event.seconds, event.payload, std::min(event.size, maxRawText),
                              event.track};
            if (event.status == metaLyric) {
                lyricEvents.add(found);
            } else if (event.status == metaText) {
                const std::uint8_t first = bytes[event.payload];
                if (first == '@') {
                    marked = true;
                    // Header lines beyond the bound are dropped without setting cut, which speaks
                    // of the words only.
                    if (headerEvents.size() < Lyrics::maxHeaderLines)
                        headerEvents.push_back(found);
                    continue;
                }
                marked = marked || first == '/' || first == '\\';
                textEvents.add(found);
            }
        }
    });
    // Asked before `whole`, since a cancelled pass also ends early and its finds are incomplete.
    if (cancelled)
        throw LyricsError(LyricsError::Reason::Cancelled);
    if (!whole)
        throw LyricsError(LyricsError::Reason::ReadFailed);

    Lyrics lyrics;
    // A single lyric event is enough for the text events to be ignored; karaoke means the words
    // come from text events. Header lines found are kept in both cases.
    lyrics.karaoke = lyricEvents.found.empty();
    FoundTexts& chosen = lyrics.karaoke ? textEvents : lyricEvents;
    std::vector<Found>& words = chosen.found;
    lyrics.cut = chosen.cut;
    // The track holding the most words; the first of those that tie.
    std::map<std::uint32_t, std::size_t> perTrack;
    for (const Found& found : words)
        ++perTrack[found.track];
    std::uint32_t track = 0;
    std::size_t most = 0;
    for (const auto& [index, count] : perTrack) {
        // The map goes through the tracks in rising order and only a higher count wins, so with 40
        // texts each on tracks 2 and 5, track 2 is taken.
        if (count > most) {
            most = count;
            track = index;
        }
    }
    std::erase_if(words, [track](const Found& found) { return found.track != track; });
    if (lyrics.karaoke && !marked && !karaokeName) {
        // Plain texts (a note, a credit) are no words unless they come along the song.
        const bool spread = std::any_of(words.begin(), words.end(), [&](const Found& found) {
            // One text at another time than the first is enough to keep them all: three credits at
            // 0 s are dropped, but with one of them at 1.5 s all three stay.
            return found.seconds != words.front().seconds;
        });
        if (!spread) {
            words.clear();
            lyrics.cut = false;
        }
    }
    if (lyrics.karaoke && words.empty())
        headerEvents.clear(); // a lone header is no karaoke

    // The texts' bytes, copied out of the file, then one encoding for them all.
    std::vector<std::string> raw(words.size());
    std::vector<std::string> rawHeader(headerEvents.size());
    // Copied under the guard because the file can fail after the first pass as well; the decoding
    // below then works on memory of its own.
    if (!guardedRead(file, [&] {
            for (std::size_t i = 0; i < words.size(); ++i)
                raw[i].assign(bytes + words[i].payload, bytes + words[i].payload + words[i].size);
            for (std::size_t i = 0; i < headerEvents.size(); ++i)
                rawHeader[i].assign(bytes + headerEvents[i].payload,
                                    bytes + headerEvents[i].payload + headerEvents[i].size);
        }))
        throw LyricsError(LyricsError::Reason::ReadFailed);
    EncodingGuess guess;
    for (const std::string& text : raw)
        guess.add(text);
    for (const std::string& text : rawHeader)
        guess.add(text);
    lyrics.encoding = guess.encoding();

    for (const std::string& text : rawHeader) {
        const std::string line = toUtf8(text, lyrics.encoding);
        LyricHeader header;
        // "@TTitle" gives the kind 'T' and the text "Title"; a bare "@" gives kind 0 and no text.
        header.kind = line.size() > 1 ? line[1] : 0;
        header.text = line.size() > 2 ? line.substr(2) : std::string();
        lyrics.header.push_back(std::move(header));
    }
    LineBuilder builder(lyrics);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view text;
        const std::string decoded = toUtf8(raw[i], lyrics.encoding);
        text = decoded;
        // The marks count only at the very start of a text, and only in karaoke; in lyric events a
        // slash stays part of the word. A text that is just "/" leaves its break pending for the
        // next syllable.
        if (lyrics.karaoke && !text.empty() && text.front() == '\\') {
            builder.paragraph();
            text.remove_prefix(1);
        } else if (lyrics.karaoke && !text.empty() && text.front() == '/') {
            builder.lineBreak();
            text.remove_prefix(1);
        }
        // False only when the syllable cap is reached; the builder has then set cut, and the lines
        // so far are returned.
        if (!addText(builder, words[i].seconds, text))
            break;
    }
    return lyrics;
}

std::optional<LyricPlace> lyricAt(const Lyrics& lyrics, double seconds) {
    // Lines are in time order, as are their syllables.
    const auto line = std::upper_bound(
        lyrics.lines.begin(), lyrics.lines.end(), seconds,
        [](double at, const LyricLine& l) { return at < l.syllables.front().seconds; });
    if (line == lyrics.lines.begin())
        return std::nullopt;
    const LyricLine& found = *std::prev(line);
    const auto syllable =
        std::upper_bound(found.syllables.begin(), found.syllables.end(), seconds,
                         [](double at, const LyricSyllable& s) { return at < s.seconds; });
    // std::prev(syllable) is valid because the line was chosen for its first syllable being no
    // later than `seconds`, so the search cannot stop at begin().
    return LyricPlace{static_cast<std::size_t>(std::prev(line) - lyrics.lines.begin()),
                      static_cast<std::size_t>(std::prev(syllable) - found.syllables.begin())};
}

} // namespace sonvero
