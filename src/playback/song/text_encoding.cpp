/*
 * Guesses which of three encodings a song's texts use and turns their bytes into UTF-8. Texts are
 * first fed to an EncodingGuess, which tests and counts their bytes; its verdict then goes to
 * toUtf8 with the same bytes. Both steps share the strict UTF-8 reader and the iconv-backed
 * Shift-JIS converter, so what passed the test also decodes. Decoded characters leave through one
 * appender, which drops control characters whatever the encoding.
 */
#include "playback/song/text_encoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace sonvero {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Windows-1252's 0x80-0x9F; 0 where the code page defines nothing.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The range test comes first because the table has just 32 entries: 0x81 looks up index 1, finds 0
// and counts as undefined.
bool undefinedIn1252(unsigned char c) {
    return c >= 0x80 && c < 0xA0 && windows1252High[c - 0x80] == 0;
}

// Expects a valid code point and checks no upper limit or surrogates itself. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void appendCodePoint(std::string& out, char32_t c) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        return;
    if (c == 0x7F)
        return;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at `i`, 0 when there is none; the code point in `c`.
std::size_t utf8At(std::string_view s, std::size_t i, char32_t& c) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t n = 0;
    // The smallest code point that needs n bytes, so that longer spellings of a smaller one can be
    // refused.
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        n = 2, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Needs i < s.size(), or the subtraction would wrap. A sequence cut off by the end of the text
    // counts as invalid.
    if (s.size() - i < n)
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    // C0 AF would give 0x2F, below the two-byte minimum of 0x80, and F4 90 80 80 would give
    // 0x110000; both are refused, as are surrogates. By then c has been written, so callers must
    // look at the result first.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

bool shiftJisLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// A second byte may lie in the ASCII range from 0x40 up, so a two-byte letter can hold just one
// high byte.
bool shiftJisTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

// Shift-JIS through glibc's code page 932; false when a byte does not decode.
bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
    // One converter a thread, opened once: a song's words are many short texts.
    struct Converter {
        iconv_t cd = ::iconv_open("UTF-8", "CP932");
        ~Converter() {
            if (cd != reinterpret_cast<iconv_t>(-1))
                ::iconv_close(cd);
        }
    };
    thread_local Converter converter;
    iconv_t cd = converter.cd;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    // One input byte gives at most three of UTF-8: half-width katakana 0xB1 becomes EF BD B1. The
    // output buffer therefore cannot run out.
    std::string converted(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* dest = converted.data();
    std::size_t outLeft = converted.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &dest, &outLeft);
    if (done == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    converted.resize(converted.size() - outLeft);
    out.clear();
    char32_t c = 0;
    // A second pass over iconv's output, so that control characters are dropped here too. Failing
    // midway leaves part of the text in `out`.
    for (std::size_t i = 0; i < converted.size();) {
        const std::size_t n = utf8At(converted, i, c);
        if (n == 0)
            return false;
        appendCodePoint(out, c);
        i += n;
    }
    return true;
}

} // namespace

bool isValidUtf8Text(std::string_view bytes) {
    char32_t c = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8At(bytes, i, c);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool isValidShiftJis(std::string_view bytes) {
    // A quick look first: most texts are settled without iconv.
    bool high = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80)
            continue;
        high = true;
        // Half-width katakana are single bytes, with no second byte to check.
        if (c >= 0xA1 && c <= 0xDF)
            continue;
        if (!shiftJisLead(c) || i + 1 == bytes.size() ||
            !shiftJisTrail(static_cast<unsigned char>(bytes[i + 1])))
            return false;
        ++i;
    }
    std::string out;
    // Plain ASCII passes without a converter; with high bytes, a converter that cannot be opened
    // makes the answer false.
    return !high || shiftJisToUtf8(bytes, out);
}

// The two validity flags only ever turn false, so one failing text rules an encoding out for the
// whole set, while the counts add up over all texts. Neighbours are looked for within one text,
// never across two.
void EncodingGuess::add(std::string_view bytes) {
    if (utf8_ && !isValidUtf8Text(bytes))
        utf8_ = false;
    if (shiftJis_ && !isValidShiftJis(bytes))
        shiftJis_ = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80)
            continue;
        ++highBytes_;
        undefinedIn1252_ = undefinedIn1252_ || undefinedIn1252(c);
        const bool before = i > 0 && static_cast<unsigned char>(bytes[i - 1]) >= 0x80;
        const bool after = i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80;
        if (before || after)
            ++pairedHighBytes_;
    }
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (shiftJisLead(static_cast<unsigned char>(bytes[i])) &&
            shiftJisTrail(static_cast<unsigned char>(bytes[i + 1]))) {
            ++shiftJisPairs_;
            // Steps over the second byte, so it is not taken for the start of another pair.
            ++i;
        }
    }
}

// No text at all, or pure ASCII, gives UTF-8. The bytes 93 FA 96 7B hold three high bytes, all
// with a high neighbour: 3 * 2 > 3 gives Shift-JIS. In 64 E9 63 the one high byte stands alone, 0
// * 2 > 1 fails, and Windows-1252 is chosen although E9 63 could be a pair.
TextEncoding EncodingGuess::encoding() const {
    if (utf8_)
        return TextEncoding::Utf8;
    // Accented letters of Western languages stand mostly alone between plain letters; Shift-JIS
    // letters are pairs of high bytes, one after the other.
    if (shiftJis_ && shiftJisPairs_ > 0 && (undefinedIn1252_ || pairedHighBytes_ * 2 > highBytes_))
        return TextEncoding::ShiftJis;
    return TextEncoding::Windows1252;
}

std::string toUtf8(std::string_view bytes, TextEncoding encoding) {
    std::string out;
    out.reserve(bytes.size());
    if (encoding == TextEncoding::ShiftJis && shiftJisToUtf8(bytes, out))
        return out;
    // A failed Shift-JIS conversion may have left its first letters here.
    out.clear();
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::ShiftJis) {
        // UTF-8 as far as it goes; a Shift-JIS text that does not decode is read as UTF-8 too.
        char32_t c = 0;
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t n = utf8At(bytes, i, c);
            appendCodePoint(out, n == 0 ? replacement : c);
            // After a bad byte, reading resumes at the very next one, so a valid letter behind it
            // is not lost.
            i += n == 0 ? 1 : n;
        }
        return out;
    }
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Outside this range Windows-1252 bytes equal their code points: 0xE9 is U+00E9, written
        // as C3 A9.
        if (c >= 0x80 && c < 0xA0)
            appendCodePoint(out, undefinedIn1252(c) ? replacement : windows1252High[c - 0x80]);
        else
            appendCodePoint(out, c);
    }
    return out;
}

std::string decodeText(std::string_view bytes) {
    EncodingGuess guess;
    guess.add(bytes);
    return toUtf8(bytes, guess.encoding());
}

} // namespace sonvero
