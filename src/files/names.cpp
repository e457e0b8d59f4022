/*
 * Checks whether raw bytes are well-formed UTF-8, converts those that are not one byte at a time,
 * and compares names with ASCII case folded. displayName and songTitle follow one pattern,
 * validating first and converting only on failure, but read bytes 0x80 to 0x9F differently. Both
 * build their output through appendUtf8. The comparisons share one folding helper and use no
 * locale, so bytes from 0x80 up are compared by value. Nothing here keeps state between calls.
 */
#include "files/names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sonvero {

namespace {

// Windows-1252 for 0x80..0x9F; the five unassigned bytes fall back to their Latin-1 controls.
constexpr std::uint16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Works on unsigned values, so bytes from 0x80 up lie above 'Z' and pass unchanged instead of
// turning negative.
unsigned char foldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

} // namespace

// The lead byte takes the top bits and each following byte six more. U+20AC goes through the
// three-byte branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text before text[i + k] could read past it:
        // a three-byte lead at 0 in a text of 2 bytes gives 0 + 2 >= 2.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // `extra` picks the smallest value that needs that many following bytes: C0 80 decodes to
        // 0, below 0x80, and is refused.
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string displayName(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            appendUtf8(out, cp1252High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

std::string asciiUpper(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - ('a' - 'A'));
    return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(static_cast<unsigned char>(a[i])) !=
            foldAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool lessIgnoringCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Sorted neighbours share long prefixes: skip equal bytes eight at a time.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t wa, wb;
        std::memcpy(&wa, a.data() + i, 8);
        std::memcpy(&wb, b.data() + i, 8);
        if (wa != wb)
            break;
    }
    // The block that stopped the loop above may differ in case alone, so its bytes are folded one
    // by one and the scan goes on past such differences.
    for (; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        const auto ca = foldAscii(static_cast<unsigned char>(a[i]));
        const auto cb = foldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    // Here the folded text is equal up to the shorter length, so the shorter name goes first. At
    // equal length only case can differ and the raw bytes decide: "Abc" comes before "abc", and
    // only identical names rank as equal.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

std::string songTitle(const std::string& bytes) {
    if (isValidUtf8(bytes))
        return bytes;
    std::string text;
    // Latin-1 byte values are code points already: 0xE9 becomes U+00E9, written C3 A9. Without the
    // cast a negative char would become a huge code point.
    for (const char c : bytes)
        appendUtf8(text, static_cast<unsigned char>(c));
    return text;
}

std::string songStem(const std::string& name) {
    constexpr std::string_view ending = ".mid";
    // The strict comparison leaves a name that is just ".mid" whole, so a name with any bytes
    // never yields an empty stem.
    if (name.size() > ending.size() &&
        equalIgnoringCase(std::string_view(name).substr(name.size() - ending.size()), ending))
        return name.substr(0, name.size() - ending.size());
    return name;
}

} // namespace sonvero
