/*
 * Turns a song's gathered facts into the UTF-8 text of a details pane. Each entry point fetches
 * the word table for its language, then joins labels, values and filled-in patterns into one
 * string. French needs its own handling for the space before a colon and for the decimal comma.
 * Lists that hold fewer entries than the song end with a count of the rest. Nothing is kept
 * between calls.
 */
#include "ui/song_details_text.h"

#include "language/language.h"
#include "player/song_times.h"

#include <cmath>
#include <cstdio>

namespace sonvero {

namespace {

// A tonic as an index into the language's note names, so that spelling stays with the word table.
// A negative accidental is flat, zero natural, a positive one sharp.
struct Note {
    int letter; // C = 0 ... B = 6
    int accidental;
};

// The tonic for -7..7 sharps (flats negative).
constexpr Note majors[15] = {{0, -1}, {4, -1}, {1, -1}, {5, -1}, {2, -1}, {6, -1}, {3, 0}, {0, 0},
                             {4, 0},  {1, 0},  {5, 0},  {2, 0},  {6, 0},  {3, 1},  {0, 1}};
// Indexed like the major table, with each signature's relative minor: one sharp is index 8 in
// both, {4, 0} (G) for major and {2, 0} (E) for minor.
constexpr Note minors[15] = {{5, -1}, {2, -1}, {6, -1}, {3, 0}, {0, 0}, {4, 0}, {1, 0}, {5, 0},
                             {2, 0},  {6, 0},  {3, 1},  {0, 1}, {4, 1}, {1, 1}, {5, 1}};

// Up to two decimals, none when whole; a decimal comma in French.
std::string number(double value, bool french) {
    // A value within 0.005 of a whole number prints without decimals, so 119.996 gives "120",
    // while 120.5 first gives "120.50".
    char buffer[32];
    if (std::abs(value - std::round(value)) < 0.005)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string out = buffer;
    // Zeros go only when there is a decimal point: "120.50" becomes "120.5", but "120" must not
    // shrink to "12".
    if (out.find('.') != std::string::npos)
        while (out.back() == '0')
            out.pop_back();
    if (french)
        for (char& c : out)
            if (c == '.')
                c = ',';
    return out;
}

void line(std::string& out, const char* label, const std::string& value) {
    out += label;
    out += ": ";
    out += value;
    out += '\n';
}

// ", (and N more)" when the song holds more than the list shows.
std::string more(const DetailsTexts& words, std::uint64_t held, std::size_t shown) {
    // The comparison comes first because the counts are unsigned and the difference would wrap.
    // With 12 held and 10 shown, N is 2. The leading space sets the note off from the list before
    // it.
    return held > shown ? std::string(" ") + fillIn(words.more, {std::to_string(held - shown)})
                        : std::string();
}

} // namespace

std::string keyName(int sharps, bool minor, const std::string& language) {
    // Keeps sharps + 7 within the tables' indices 0 to 14. The empty name is also the signal by
    // which the key list below leaves an entry out.
    if (sharps < -7 || sharps > 7)
        return {};
    const DetailsTexts& words = detailsTexts(language);
    const Note note = (minor ? minors : majors)[sharps + 7];
    std::string out = words.noteNames[note.letter];
    if (note.accidental > 0)
        out += words.sharp;
    else if (note.accidental < 0)
        out += words.flat;
    out += ' ';
    out += minor ? words.minor : words.major;
    return out;
}

std::string songOutputText(const std::string& port, const std::string& language) {
    const DetailsTexts& words = detailsTexts(language);
    std::string out;
    // line() writes the colon itself, so the French space has to be part of the label. The
    // temporary string lives until the call returns, which keeps its c_str() valid.
    line(out, isFrench(language) ? (std::string(words.output) + " ").c_str() : words.output,
         port.empty() ? std::string(words.builtInSynthesizer) : port);
    return out;
}

std::string songDetailsText(const SongDetails& details, const std::string& language) {
    const DetailsTexts& words = detailsTexts(language);
    const bool french = isFrench(language);
    // French puts a space before a colon.
    const auto label = [french](const char* text) {
        return french ? std::string(text) + " " : std::string(text);
    };
    std::string out;
    const auto add = [&](const char* name, const std::string& value) {
        line(out, label(name).c_str(), value);
    };
    if (!details.title.empty())
        add(words.title, details.title);
    if (!details.copyright.empty())
        add(words.copyright, details.copyright);
    add(words.length, clockText(details.seconds));
    add(words.format, std::to_string(details.format));
    add(words.tracks, std::to_string(details.tracks));
    add(words.timing,
        details.smpte ? fillIn(words.smpte, {std::to_string(details.framesPerSecond),
                                             std::to_string(details.ticksPerFrame)})
                      : fillIn(words.ticksPerQuarter, {std::to_string(details.ticksPerQuarter)}));
    // One tempo when the lowest and highest are equal; otherwise the first tempo, then the lowest
    // and the highest.
    add(words.tempo, details.minBpm == details.maxBpm
                         ? fillIn(words.bpm, {number(details.firstBpm, french)})
                         : fillIn(words.bpmRange,
                                  {number(details.firstBpm, french), number(details.minBpm, french),
                                   number(details.maxBpm, french)}));
    std::string meters;
    for (const auto& meter : details.timeSignatures)
        meters += (meters.empty() ? "" : ", ") +
                  fillIn(words.at,
                         {std::to_string(meter.numerator) + "/" + std::to_string(meter.denominator),
                          clockText(meter.seconds)});
    add(words.timeSignatures, meters.empty() ? std::string(words.none)
                                             : meters + more(words, details.timeSignatureEvents,
                                                             details.timeSignatures.size()));
    std::string keys;
    for (const auto& key : details.keySignatures) {
        // Entries without a name are skipped, and if none has one the line says there are none.
        const std::string name = keyName(key.sharps, key.minor, language);
        if (!name.empty())
            keys += (keys.empty() ? "" : ", ") + fillIn(words.at, {name, clockText(key.seconds)});
    }
    add(words.keySignatures, keys.empty() ? std::string(words.none)
                                          : keys + more(words, details.keySignatureEvents,
                                                        details.keySignatures.size()));
    add(words.notes, std::to_string(details.notes));

    out += label(words.instruments) + ":\n";
    for (std::size_t channel = 0; channel < details.channels.size(); ++channel) {
        const SongDetails::Channel& held = details.channels[channel];
        // A channel that sets a program but plays no note is still listed; it takes neither to be
        // left out.
        if (held.notes == 0 && held.programs.empty())
            continue;
        std::string name = fillIn(words.channel, {std::to_string(channel + 1)});
        if (static_cast<int>(channel) == SongDetails::drumChannel)
            name += std::string(" (") + words.drums + ")";
        std::string programs;
        for (const auto& program : held.programs) {
            std::string one = program.name;
            // A negative half counts as unset. One half set is enough to show the bank, the other
            // then reading as 0: MSB 1 with LSB -1 gives 1 and 0.
            if (program.bankMsb >= 0 || program.bankLsb >= 0)
                one += " (" +
                       fillIn(words.bank, {std::to_string(std::max(program.bankMsb, 0)),
                                           std::to_string(std::max(program.bankLsb, 0))}) +
                       ")";
            programs += (programs.empty() ? "" : ", ") + one;
        }
        out += "  " + label(name.c_str()) + ": " + programs + "\n";
    }
    if (!details.trackNames.empty()) {
        out += label(words.trackNames) + ":\n";
        for (const auto& track : details.trackNames)
            out += "  " + fillIn(words.track, {std::to_string(track.track + 1), track.name}) + "\n";
    }
    if (!details.texts.empty()) {
        out += label(words.texts) + ":\n";
        for (const std::string& text : details.texts)
            out += "  " + text + "\n";
        // This test has to match the one in more(): on an empty string substr(1) would throw. The
        // cut removes the leading space, since this line brings its own indent.
        if (details.textEvents > details.texts.size())
            out += "  " + more(words, details.textEvents, details.texts.size()).substr(1) + "\n";
    }
    return out;
}

} // namespace sonvero
