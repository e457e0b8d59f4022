/*
 * Supplies settings files for tests: a set of valid ones, a mangler that damages them at random,
 * and a converter to the encoding of a registry export. A FileMangler cuts a file's text into
 * lines, applies a few edits, joins the lines again and may pass the result through
 * registryExport. Its random choices all draw on one generator seeded in the constructor, so their
 * order matters.
 */
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sonvero::test {

// UTF-16LE with a byte-order mark and CRLF line ends, as the registry editor exports. Bytes
// that are not UTF-8 are taken as Latin-1.
inline std::string registryExport(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    auto put = [&](std::uint32_t unit) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The fallback takes one byte as its own code point. It serves ASCII, and also a lead byte
        // too close to the end for its sequence, so the reads at i + 1 to i + 3 stay inside the
        // string.
        std::uint32_t cp = c;
        std::size_t length = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
            // The bytes c3 a9 give (3 << 6) | 0x29 = 0xE9. The 0x3F mask also removes the sign
            // bits of a negative char.
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            length = 2;
        } else if (c >= 0xE0 && c < 0xF0 && i + 2 < utf8.size()) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            length = 3;
        } else if (c >= 0xF0 && i + 3 < utf8.size()) {
            cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) |
                 (utf8[i + 3] & 0x3F);
            length = 4;
        }
        i += length;
        if (cp == '\n')
            put('\r');
        // Code points past 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, whose upper ten
        // bits give 0xD83D and lower ten 0xDE00.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// Valid settings files of several shapes, the starting points of mangling.
inline std::vector<std::string> validSettingsFiles() {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string ours = "[HKEY_CURRENT_USER\\Software\\Sonvero]\n";
    // One value runs over two lines by a trailing backslash, so edits by line can tear it apart.
    // The last file has CRLF ends already, and its '\r' stays on the lines when they are split.
    return {
        header + ours + "\"repertoire\"=\"/home/u/Musique\"\n\"langue\"=\"Francais\"\n" +
            "\"confirmation\"=dword:00000001\n\"recycle\"=dword:00000000\n",
        header,
        header + ours,
        header + "; exported\n[HKEY_CURRENT_USER\\Software\\Other]\n\"list\"=hex(7):41,00,\\\n" +
            "  42,00,00,00\n@=\"default\"\n\n" + ours + "\"LANGUE\"=\"Anglais\"\n" +
            "\"blob\"=hex:01,02,ff\n\"path\"=hex(2):25,48,4f,4d,45,25,00\n\n" +
            "[HKEY_CURRENT_USER\\Software\\Sonvero\\Sub]\n\"x\"=dword:00000003\n",
        // The key's section twice, the last value of the first repeated in the second.
        header + ours + "\"langue\"=\"Francais\"\n\"recycle\"=dword:00000001\n\n" + ours +
            "\"recycle\"=dword:00000000\n\"x\"=\"y\"\n",
        header + ours + "@=\"default\"\n\"quad\"=hex(b):01,00,00,00,00,00,00,00\n" +
            "\"dir\"=\"C:\\\\Musique\\\\\"\n\"quote\"=\"a \\\"b\\\"\"\n",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Sonvero]\r\n"
        "\"repertoire\"=\"/m\"\r\n\"confirmation\"=dword:00000000\r\n",
    };
}

// Mangles valid files the ways hand edits, other tools and crashes do: sections and values
// twice, odd letter case, blank and stray lines, CRLF, lost lines, truncation, UTF-16.
class FileMangler {
  public:
    explicit FileMangler(unsigned seed) : random_(seed) {}

    std::string operator()(const std::string& file) {
        std::vector<std::string> lines = split(file);
        // One to four edits. Of the eleven equally likely draws, 0 to 9 have their own case and 10
        // falls to default.
        const int steps = 1 + pick(4);
        bool truncate = false;
        for (int i = 0; i < steps; ++i) {
            switch (pick(11)) {
            case 0: { // the key's section again, with a value seen before
                std::string again = "[HKEY_CURRENT_USER\\Software\\Sonvero]";
                if (pick(2))
                    flipCase(again);
                const std::size_t at = pick(lines.size() + 1);
                lines.insert(lines.begin() + static_cast<long>(at), again);
                // Looked up after the header went in, because an insert can move the strings the
                // pointer leads to. With no value line it is null and the header goes in alone.
                if (const std::string* value = someValueLine(lines))
                    lines.insert(lines.begin() + static_cast<long>(at) + 1, *value);
                break;
            }
            case 1: // a line twice
                // For an empty vector pick gives 0, which is a valid place to insert but not a
                // valid index, hence the emptiness tests before lines is indexed.
                if (!lines.empty())
                    lines.insert(lines.begin() + static_cast<long>(pick(lines.size() + 1)),
                                 lines[pick(lines.size())]);
                break;
            case 2:
                if (!lines.empty())
                    flipCase(lines[pick(lines.size())]);
                break;
            case 3:
                // pick(3) is 0 to 2 and the loop runs down through 0, so one to three blank lines
                // go in.
                for (int n = pick(3); n >= 0; --n)
                    lines.insert(lines.begin() + static_cast<long>(pick(lines.size() + 1)),
                                 pick(2) ? "" : " \t");
                break;
            case 4:
                for (std::string& line : lines)
                    if (pick(2))
                        line += '\r';
                break;
            case 5:
                lines.insert(lines.begin() + static_cast<long>(pick(lines.size() + 1)),
                             strayLine());
                break;
            case 6:
                if (!lines.empty())
                    lines.erase(lines.begin() + static_cast<long>(pick(lines.size())));
                break;
            case 7:
                if (lines.size() > 1)
                    std::swap(lines[pick(lines.size())], lines[pick(lines.size())]);
                break;
            case 8:
                if (!lines.empty())
                    lines[pick(lines.size())] += pick(2) ? "  " : "\t";
                break;
            case 9:
                // Only noted here and done after joining, so the cut can fall inside a line and
                // later edits still have whole lines to work on.
                truncate = true;
                break;
            default: // a value line of the key moved into another section
                lines.insert(lines.begin() + static_cast<long>(pick(lines.size() + 1)),
                             "[HKEY_CURRENT_USER\\Software\\Other]");
                break;
            }
        }
        std::string text;
        for (const std::string& line : lines)
            text += line + '\n';
        if (truncate)
            text.resize(pick(text.size() + 1));
        return pick(6) == 0 ? registryExport(text) : text;
    }

    // Uniform from 0 to count - 1. Zero is handled apart, as count - 1 would wrap to the largest
    // size_t.
    std::size_t pick(std::size_t count) {
        return count == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }

  private:
    // Drops the '\n' and keeps any '\r'. A final newline adds no empty line: "a\n\nb\n" gives "a",
    // "" and "b".
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    void flipCase(std::string& line) {
        for (char& c : line)
            if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && pick(3) == 0)
                c ^= 0x20;
    }

    // The pointer leads into lines and holds only until that vector changes. It is null when no
    // line starts with a quote or '@'.
    const std::string* someValueLine(const std::vector<std::string>& lines) {
        std::vector<const std::string*> values;
        for (const std::string& line : lines)
            if (!line.empty() && (line[0] == '"' || line[0] == '@'))
                values.push_back(&line);
        return values.empty() ? nullptr : values[pick(values.size())];
    }

    std::string strayLine() {
        static const char* const stray[] = {
            "garbage",
            "[HKEY_CURRENT_USER\\Software\\Sonvero",
            "\"v\"=",
            "=\"w\"",
            "; a comment\\",
            "\"short\"=dword:1",
            "  \"indented\"=\"x\"",
            "\"open\"=hex:01,\\",
            "\"bad\"=\"no end",
            "Windows Registry Editor Version 5.00",
            "\"langue\"=\"Anglais\"",
            "\"recycle\"=dword:00000001",
        };
        // One time in four the line is 1 to 20 arbitrary bytes, which may include newlines and
        // zero bytes.
        if (pick(4) == 0) {
            std::string bytes(1 + pick(20), '\0');
            for (char& c : bytes)
                c = static_cast<char>(pick(256));
            return bytes;
        }
        return stray[pick(std::size(stray))];
    }

    // The distribution in pick may differ between standard libraries, so a seed repeats its files
    // only with the same one. An added or removed pick shifts the later choices.
    std::mt19937 random_;
};

} // namespace sonvero::test
