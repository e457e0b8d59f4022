/*
 * Reads a registry export as text, changes values of one key in it and writes it back with the
 * other lines as they were. parse() records each line it keeps as an Entry, a byte range of text_
 * with the index of its value or -1. set() and remove() work on values_ and index_, and render()
 * walks the entries, copying unchanged lines and formatting changed values anew. index_ leads from
 * a lowercase name to the one value that counts; others of that name are marked shadowed.
 */
#include "settings/reg_format.h"

#include "files/names.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sonvero {

namespace {

constexpr std::string_view headerLine = "Windows Registry Editor Version 5.00";
constexpr std::string_view keyName = "HKEY_CURRENT_USER\\Software\\Sonvero";

// Folds A to Z only, whatever the locale; names that differ in the case of an accented letter stay
// different keys of index_.
std::string lowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// UTF-16LE to UTF-8. False when a surrogate is unpaired or a byte is left over; each such spot
// becomes U+FFFD.
bool utf16leToUtf8(std::string_view bytes, std::string& out) {
    const std::size_t units = bytes.size() / 2;
    // The casts to unsigned char keep a byte of 0x80 or more from extending its sign into the
    // upper bits. The bytes 3D D8 give 0xD83D.
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return static_cast<unsigned char>(bytes[2 * i]) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    bool ok = bytes.size() % 2 == 0;
    out.reserve(out.size() + units);
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The low half is then skipped.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
            ok = false;
        }
        appendUtf8(out, cp);
    }
    if (!ok && bytes.size() % 2)
        appendUtf8(out, 0xFFFD);
    return ok;
}

// A string goes in quotes only when the quoted form gives back the same bytes.
bool quotable(std::string_view text) {
    // A line feed inside the quotes would end the value's line, and parseQuoted() knows no escape
    // for control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return isValidUtf8(text);
}

// Escapes just the two characters parseQuoted() unescapes, so C:\a is written as "C:\\a" and reads
// back the same.
void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Writes all bytes on one line, however many, so a value that came in over several continued lines
// leaves as a single one once it is changed.
void appendHexBytes(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ',';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

// Picks the most readable form that keeps the data: quoted text, then dword, then hex with the
// type's number. An empty name is the key's default value, written as @.
void appendValue(std::string& out, const RegValue& v) {
    if (v.name.empty())
        out += '@';
    else
        appendQuoted(out, v.name);
    out += '=';
    // The data without its terminator. The test for empty data keeps size() - 1 from wrapping
    // round.
    const std::string_view text(v.data.data(), v.data.empty() ? 0 : v.data.size() - 1);
    // A string without a final null, or with one that is not quotable, goes out as hex, since
    // parseData() adds exactly one null to quoted text and the bytes would change.
    if (v.type == static_cast<std::uint32_t>(ValueType::String) && !v.data.empty() &&
        v.data.back() == '\0' && quotable(text)) {
        appendQuoted(out, text);
    } else if (v.type == static_cast<std::uint32_t>(ValueType::Dword) && v.data.size() == 4) {
        char buffer[16];
        // The data holds the lowest byte first, so it is read from the end: 10 00 00 00 gives
        // dword:00000010.
        std::uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | static_cast<unsigned char>(v.data[i]);
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        out += buffer;
    } else {
        if (v.type == static_cast<std::uint32_t>(ValueType::Binary)) {
            out += "hex:";
        } else {
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "hex(%x):", v.type);
            out += buffer;
        }
        appendHexBytes(out, v.data);
    }
}

// Parses `"quoted"` at `pos`; on success `pos` is past the closing quote.
bool parseQuoted(std::string_view line, std::size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"')
            return true;
        if (c == '\\') {
            if (pos >= line.size() || (line[pos] != '\\' && line[pos] != '"'))
                return false;
            out += line[pos++];
        } else {
            out += c;
        }
    }
    return false;
}

// Comma-separated two-digit hex bytes; continuation lines are already joined.
bool parseHexBytes(std::string_view text, std::string& out) {
    std::size_t pos = 0;
    if (text.empty())
        return true;
    // A byte takes three characters with its comma, and the last has none: "0a,0b" is 5 long, and
    // 5 / 3 + 1 = 2.
    out.reserve(out.size() + text.size() / 3 + 1);
    while (true) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (pos + 2 > text.size())
            return false;
        const int high = hexDigitValue(text[pos]);
        const int low = hexDigitValue(text[pos + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        pos += 2;
        if (pos == text.size())
            return true;
        if (text[pos] != ',')
            return false;
        ++pos;
    }
}

// Parses the data after '=' of a value line.
bool parseData(std::string_view data, RegValue& value) {
    if (!data.empty() && data.front() == '"') {
        // Anything left after the closing quote makes the line unreadable, hence the test of the
        // position against the size.
        std::size_t pos = 0;
        if (!parseQuoted(data, pos, value.data) || pos != data.size())
            return false;
        value.data += '\0'; // the terminator, as the registry stores it
        value.type = static_cast<std::uint32_t>(ValueType::String);
        return true;
    }
    if (data.starts_with("dword:")) {
        const std::string_view digits = data.substr(6);
        // Exactly eight digits are asked for, so the sum below cannot overflow 32 bits.
        if (digits.size() != 8)
            return false;
        std::uint32_t number = 0;
        for (char c : digits) {
            const int d = hexDigitValue(c);
            if (d < 0)
                return false;
            number = number * 16 + static_cast<std::uint32_t>(d);
        }
        value.type = static_cast<std::uint32_t>(ValueType::Dword);
        // Lowest byte first, the order appendValue() puts back together.
        for (int i = 0; i < 4; ++i)
            value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
        return true;
    }
    std::string_view rest;
    if (data.starts_with("hex:")) {
        value.type = static_cast<std::uint32_t>(ValueType::Binary);
        rest = data.substr(4);
    } else if (data.starts_with("hex(")) {
        // The digits start at 4, so a close at 4 means none and one past 12 means more than eight,
        // which would overflow the type. In "hex(7):00" close is 5 and the data starts at 7.
        const std::size_t close = data.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12)
            return false;
        std::uint32_t type = 0;
        for (std::size_t i = 4; i < close; ++i) {
            const int d = hexDigitValue(data[i]);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<std::uint32_t>(d);
        }
        value.type = type;
        rest = data.substr(close + 2);
    } else {
        return false;
    }
    return parseHexBytes(rest, value.data);
}

// A carriage return counts as trailing blank, so lines of UTF-8 text ending in CRLF parse like
// those ending in LF.
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

bool isStringType(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(ValueType::String) ||
           type == static_cast<std::uint32_t>(ValueType::ExpandString);
}

} // namespace

// Goes through the text once, with `section` telling whose values the lines are. It does not stop
// at a line it cannot read: that sets broken_, and the line gets no entry, so render() leaves it
// out.
RegDocument RegDocument::parse(std::string_view bytes, std::string_view subkey) {
    RegDocument d;
    d.subkey_ = !subkey.empty();
    d.section_ = "[" + std::string(keyName) + (d.subkey_ ? "\\" : "") + std::string(subkey) + "]";
    const std::string_view sectionName = d.section_;
    const bool utf16 = bytes.starts_with("\xFF\xFE");
    if (utf16) {
        // Real registry exports: UTF-16LE with CRLF. Read as UTF-8 with LF from here on.
        std::string decoded;
        d.broken_ = !utf16leToUtf8(bytes.substr(2), decoded);
        d.text_.reserve(decoded.size());
        // Drops a carriage return only right before a line feed; one standing alone is kept as
        // text.
        for (std::size_t i = 0; i < decoded.size(); ++i)
            if (decoded[i] != '\r' || i + 1 == decoded.size() || decoded[i + 1] != '\n')
                d.text_ += decoded[i];
    } else {
        d.text_.assign(bytes);
    }
    // The text must not change while this view is in use. The entries keep offsets and not views,
    // so they stay valid when text_ grows later.
    const std::string_view all(d.text_);
    // None means no usable section line is in force, and a value there counts as broken; Other is
    // a foreign section, whose values are kept as raw lines.
    enum class Section { None, Ours, Other } section = Section::None;
    std::size_t pos = 0;
    bool first = true;
    bool inFirstOurs = false; // new values go at the end of the first section of ours
    Stored scratch;

    // Returns the start of the line at `at` and moves `at` past its line feed, which lineEnd
    // leaves out. For "a\nb" the first call returns 0 with end 1 and moves to 2; the second
    // returns 2 with end 3.
    auto nextLine = [&](std::size_t& at, std::size_t& lineEnd) {
        const std::size_t nl = all.find('\n', at);
        lineEnd = nl == std::string_view::npos ? all.size() : nl;
        const std::size_t start = at;
        at = nl == std::string_view::npos ? all.size() : nl + 1;
        return start;
    };

    while (pos < all.size()) {
        std::size_t lineEnd = 0;
        const std::size_t begin = nextLine(pos, lineEnd);
        const std::string_view line = trimRight(all.substr(begin, lineEnd - begin));
        if (first) {
            first = false;
            std::string_view bare = line;
            // The byte order mark is skipped only for the comparison; the entry still begins with
            // it, so render() writes it back.
            if (!utf16 && bare.starts_with("\xEF\xBB\xBF"))
                bare.remove_prefix(3);
            if (bare == headerLine) {
                d.hasHeader_ = true;
                d.entries_.push_back({begin, lineEnd, -1});
                continue;
            }
            // A first line that is no header is still handled below like any other, so a file
            // without one keeps its values.
            d.broken_ = true;
        }
        if (line.empty() || line.front() == ';') {
            d.entries_.push_back({begin, lineEnd, -1});
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.find('\0') != std::string_view::npos) {
                d.broken_ = true;
                section = Section::None; // values below belong to no known section
                inFirstOurs = false;
                continue;
            }
            inFirstOurs = false;
            if (equalIgnoringCase(line, sectionName)) {
                section = Section::Ours;
                // The section's entry is pushed further down, so the present size is its index. A
                // section of ours may come more than once; each is noted, but only the first takes
                // new values.
                d.sectionEntries_.push_back(d.entries_.size());
                if (!d.hasSection_) {
                    d.hasSection_ = true;
                    inFirstOurs = true;
                    d.appendAfter_ = d.entries_.size();
                }
            } else {
                section = Section::Other;
            }
            d.entries_.push_back({begin, lineEnd, -1});
            continue;
        }
        Stored& value = scratch; // reused: most lines belong to other sections
        value.name.clear();
        value.data.clear();
        std::size_t at = 0;
        bool named = false;
        if (line.front() == '@') {
            at = 1;
            named = true;
        } else {
            named = parseQuoted(line, at, value.name);
        }
        named = named && at < line.size() && line[at] == '=';
        std::string_view data = named ? line.substr(at + 1) : std::string_view();
        // Only hex data goes on over the next lines after a trailing backslash; a quoted
        // string may end in one.
        std::size_t end = lineEnd;
        std::string joined;
        if (data.starts_with("hex") && data.back() == '\\') {
            joined.assign(data.substr(0, data.size() - 1));
            bool complete = false;
            // Joins the lines until one has no trailing backslash: "hex:01,\" and "  02" become
            // "hex:01,02". `end` moves along, so the entry spans all of them and an unchanged
            // value is copied with its line breaks.
            while (pos < all.size()) {
                std::size_t nextEnd = 0;
                const std::size_t nextBegin = nextLine(pos, nextEnd);
                end = nextEnd;
                const std::string_view more =
                    trimLeft(trimRight(all.substr(nextBegin, nextEnd - nextBegin)));
                if (!more.empty() && more.back() == '\\') {
                    joined += more.substr(0, more.size() - 1);
                    continue;
                }
                joined += more;
                complete = true;
                break;
            }
            // The text ran out after a backslash, so no lines are left to read.
            if (!complete) {
                d.broken_ = true;
                break;
            }
            data = joined;
        }
        // Values of other sections are parsed too, though only their raw lines are kept, so damage
        // there also sets broken_.
        if (!named || section == Section::None || !parseData(data, value)) {
            d.broken_ = true;
            continue;
        }
        // Counts the values of all sections, repeated names included.
        ++d.valuesRead_;
        if (section == Section::Other) {
            d.entries_.push_back({begin, end, -1});
            continue;
        }
        value.changed = false;
        if (utf16 && isStringType(value.type) && data.front() != '"') {
            // Hex string data of a UTF-16 export is UTF-16 too; it is written back as UTF-8.
            std::string converted;
            if (!utf16leToUtf8(value.data, converted)) {
                d.broken_ = true;
                --d.valuesRead_;
                continue;
            }
            value.data = std::move(converted);
            // Marked as changed so that render() formats the converted data; copying the line
            // would bring back the UTF-16 bytes.
            value.changed = true;
        }
        const std::size_t number = d.values_.size();
        // The last value of a name wins. The earlier one stays in values_ as shadowed, so that the
        // indexes held by the entries remain right, and render() drops its line.
        auto [it, inserted] = d.index_.try_emplace(lowerAscii(value.name), number);
        if (!inserted) {
            d.values_[it->second].shadowed = true;
            it->second = number;
        }
        d.values_.push_back(value);
        d.entries_.push_back({begin, end, static_cast<int>(number)});
        // Moves on with each value, so new ones land right after the last value of that section
        // and ahead of any comments or blank lines that follow it.
        if (inFirstOurs)
            d.appendAfter_ = d.entries_.size() - 1;
    }
    return d;
}

// The pointer leads into values_, so it should not be kept across set() or remove(), which can
// change what it points to.
const RegValue* RegDocument::find(std::string_view name) const {
    const auto it = index_.find(lowerAscii(name));
    return it == index_.end() ? nullptr : &values_[it->second];
}

std::vector<RegValue> RegDocument::values() const {
    std::vector<RegValue> result;
    for (const Stored& v : values_)
        if (!v.shadowed)
            result.push_back(v);
    return result;
}

bool RegDocument::set(std::string_view name, std::uint32_t type, std::string data) {
    // A line break in the name would split the value's line, and the file could not be read back.
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return false;
    if (!hasSection_)
        complete(true);
    const std::string key = lowerAscii(name);
    auto it = index_.find(key);
    // A new value gets no entry, which is how render() knows to write it after appendAfter_. A
    // known one keeps its line's place and the spelling its name has in the file. A name removed
    // and set again counts as new.
    if (it == index_.end()) {
        Stored v;
        v.name = std::string(name);
        values_.push_back(std::move(v));
        it = index_.emplace(key, values_.size() - 1).first;
    }
    Stored& v = values_[it->second];
    v.type = type;
    v.data = std::move(data);
    v.changed = true;
    return true;
}

bool RegDocument::remove(std::string_view name) {
    const auto it = index_.find(lowerAscii(name));
    if (it == index_.end())
        return false;
    // Only marked, not erased: erasing would shift the indexes that entries_ and index_ hold.
    values_[it->second].shadowed = true;
    index_.erase(it);
    return true;
}

// Adds no line feed to text_, since the entry's range marks the line and render() ends each line
// itself.
void RegDocument::appendLine(std::string_view line) {
    const std::size_t begin = text_.size();
    text_ += line;
    entries_.push_back({begin, text_.size(), -1});
}

void RegDocument::complete(bool withSection) {
    if (!hasHeader_) {
        std::string text(headerLine);
        text += '\n';
        // The header and its line feed take 37 bytes, so an entry at 0 to 10 moves to 37 to 47.
        const std::size_t shift = text.size();
        text += text_;
        std::vector<Entry> entries;
        entries.push_back({0, headerLine.size(), -1});
        entries.push_back({text.size(), text.size(), -1}); // a blank line after it
        for (Entry e : entries_) {
            e.begin += shift;
            e.end += shift;
            entries.push_back(e);
        }
        text_ = std::move(text);
        entries_ = std::move(entries);
        appendAfter_ += 2;
        hasHeader_ = true;
    }
    if (withSection && !hasSection_) {
        // There is at least the header's entry by now, so back() is valid. A blank line is added
        // only where the text does not already end in one.
        const Entry& last = entries_.back();
        if (entries_.size() == 1 || last.begin != last.end)
            appendLine("");
        sectionEntries_.push_back(entries_.size());
        appendLine(section_);
        // New values follow the section line itself and so come before the blank line appended
        // next.
        appendAfter_ = entries_.size() - 1;
        hasSection_ = true;
        appendLine("");
    }
}

std::string RegDocument::render() const {
    std::string out;
    out.reserve(text_.size() + 256);
    // Tells values that have a line of their own from those added by set(), which still need a
    // place.
    std::vector<bool> inFile(values_.size(), false);
    for (const Entry& e : entries_)
        if (e.value >= 0)
            inFile[static_cast<std::size_t>(e.value)] = true;
    // A subkey without values is no key at all: its section lines go, and the blank line after.
    const bool dropSection = subkey_ && std::all_of(values_.begin(), values_.end(),
                                                    [](const Stored& v) { return v.shadowed; });
    // Set by a dropped section line and used up by the next blank one. Lines of removed values in
    // between leave it set, while a kept line clears it, so blank lines further on stay.
    bool dropBlank = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const Stored* v = e.value >= 0 ? &values_[static_cast<std::size_t>(e.value)] : nullptr;
        const bool blank = e.value < 0 && e.begin == e.end;
        // Skipping the rest of the loop loses no new value, since the section is dropped only when
        // every value is shadowed.
        if (dropSection &&
            std::find(sectionEntries_.begin(), sectionEntries_.end(), i) != sectionEntries_.end()) {
            dropBlank = true;
            continue;
        }
        if (dropBlank && blank) {
            dropBlank = false;
            continue;
        }
        if (!v || !v->shadowed)
            dropBlank = false;
        if (v && v->changed && !v->shadowed) {
            appendValue(out, *v);
            out += '\n';
        } else if (!v || !v->shadowed) {
            // Copies the line as it was read and ends it with a line feed, so the last line gets
            // one even if the file had none.
            out.append(text_, e.begin, e.end - e.begin);
            out += '\n';
        }
        // Even where the line above gave way to a later one of its name.
        if (i == appendAfter_) {
            // Added values are written in the order they were first set.
            for (std::size_t k = 0; k < values_.size(); ++k) {
                if (!inFile[k] && !values_[k].shadowed) {
                    appendValue(out, values_[k]);
                    out += '\n';
                }
            }
        }
    }
    return out;
}

} // namespace sonvero
