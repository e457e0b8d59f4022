#include "settings/store.h"

#include "files/browser.h"
#include "files/names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonvero {

namespace {

constexpr std::string_view headerLine = "Windows Registry Editor Version 5.00";
constexpr std::string_view sectionName = "[HKEY_CURRENT_USER\\Software\\Sonvero]";
// Larger files are not ours to parse: they are kept aside instead of read.
constexpr std::uint64_t maxFileSize = 16u << 20;

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = lowerAscii(c);
    return result;
}

// A string goes in quotes only when the quoted form gives back the same bytes.
bool quotable(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return isValidUtf8(text);
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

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

struct Value {
    std::string name; // original spelling
    std::uint32_t type = 0;
    std::string data;      // raw bytes as the registry holds them, strings with their 0
    bool changed = false;  // rendered anew instead of copied
    bool shadowed = false; // a later line of the same name wins
};

// One logical line of the file: a slice of the text, or one of our values.
struct Entry {
    std::size_t begin = 0;
    std::size_t end = 0;
    int value = -1;
};

struct Parsed {
    std::string text;
    std::vector<Entry> entries;
    std::vector<Value> values;
    std::unordered_map<std::string, std::size_t> index; // lower-cased name -> value
    bool hasHeader = false;
    bool hasSection = false;
    std::size_t appendAfter = 0; // entry after which new values go
    bool bad = false;
};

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
bool parseData(std::string_view data, Value& value) {
    if (!data.empty() && data.front() == '"') {
        std::size_t pos = 0;
        if (!parseQuoted(data, pos, value.data) || pos != data.size())
            return false;
        value.data += '\0'; // the terminator, as the registry stores it
        value.type = static_cast<std::uint32_t>(ValueType::String);
        return true;
    }
    if (data.starts_with("dword:")) {
        const std::string_view digits = data.substr(6);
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
        for (int i = 0; i < 4; ++i)
            value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
        return true;
    }
    std::string_view rest;
    if (data.starts_with("hex:")) {
        value.type = static_cast<std::uint32_t>(ValueType::Binary);
        rest = data.substr(4);
    } else if (data.starts_with("hex(")) {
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

// Parses a whole file. Lines that cannot be parsed are left out and mark the file bad; the
// rest is kept, so a bad file still yields every value that could be read.
Parsed parse(std::string text) {
    Parsed p;
    p.text = std::move(text);
    const std::string_view all(p.text);
    enum class Section { None, Ours, Other } section = Section::None;
    std::size_t pos = 0;
    bool first = true;
    bool inFirstOurs = false; // new values go at the end of the first section of ours
    Value scratch;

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
        std::string_view line = trimRight(all.substr(begin, lineEnd - begin));
        if (first) {
            first = false;
            std::string_view bare = line;
            if (bare.starts_with("\xEF\xBB\xBF"))
                bare.remove_prefix(3);
            if (bare == headerLine) {
                p.hasHeader = true;
                p.entries.push_back({begin, lineEnd, -1});
                continue;
            }
            p.bad = true;
        }
        if (line.empty() || line.front() == ';') {
            p.entries.push_back({begin, lineEnd, -1});
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.find('\0') != std::string_view::npos) {
                p.bad = true;
                section = Section::None; // values below belong to no known section
                inFirstOurs = false;
                continue;
            }
            inFirstOurs = false;
            if (equalIgnoringCase(line, sectionName)) {
                section = Section::Ours;
                if (!p.hasSection) {
                    p.hasSection = true;
                    inFirstOurs = true;
                    p.appendAfter = p.entries.size();
                }
            } else {
                section = Section::Other;
            }
            p.entries.push_back({begin, lineEnd, -1});
            continue;
        }
        // A value line, possibly continued on the next lines after a trailing backslash.
        std::size_t end = lineEnd;
        std::string joined;
        std::string_view logical = line;
        if (logical.back() == '\\') {
            joined.assign(logical.substr(0, logical.size() - 1));
            bool complete = false;
            while (pos < all.size()) {
                std::size_t nextEnd = 0;
                const std::size_t nextBegin = nextLine(pos, nextEnd);
                end = nextEnd;
                std::string_view more =
                    trimLeft(trimRight(all.substr(nextBegin, nextEnd - nextBegin)));
                if (!more.empty() && more.back() == '\\') {
                    joined += more.substr(0, more.size() - 1);
                    continue;
                }
                joined += more;
                complete = true;
                break;
            }
            if (!complete) {
                p.bad = true;
                break;
            }
            logical = joined;
        }
        Value& value = scratch; // reused: most lines belong to other sections
        value.name.clear();
        value.data.clear();
        std::size_t at = 0;
        bool ok = false;
        if (logical.front() == '@') {
            at = 1;
            ok = true;
        } else {
            ok = parseQuoted(logical, at, value.name);
        }
        ok = ok && at < logical.size() && logical[at] == '=' && section != Section::None &&
             parseData(logical.substr(at + 1), value);
        if (!ok) {
            p.bad = true;
            continue;
        }
        if (section == Section::Other) {
            p.entries.push_back({begin, end, -1});
            continue;
        }
        const std::size_t number = p.values.size();
        auto [it, inserted] = p.index.try_emplace(lowerAscii(value.name), number);
        if (!inserted) {
            p.values[it->second].shadowed = true;
            it->second = number;
        }
        p.values.push_back(value);
        p.entries.push_back({begin, end, static_cast<int>(number)});
        if (inFirstOurs)
            p.appendAfter = p.entries.size() - 1;
    }
    return p;
}

} // namespace

struct SettingsKey::State {
    Parsed data;
    bool writable = false;
    int lockFd = -1;
    std::string firstWritten;

    ~State() {
        if (lockFd >= 0)
            ::close(lockFd);
    }
};

namespace {

std::filesystem::path siblingPath(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path result = file;
    result += std::string(suffix);
    return result;
}

// Reads the whole file; errno-style result, ENOENT when absent, EFBIG when too large.
int readFile(const std::filesystem::path& file, std::string& out, struct stat* info = nullptr) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (info)
        *info = st;
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxFileSize) {
        ::close(fd);
        return EFBIG;
    }
    out.clear();
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (true) {
        if (done == out.size())
            out.resize(out.size() + 4096); // the file may have grown
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
        if (done > maxFileSize) {
            ::close(fd);
            return EFBIG;
        }
    }
    out.resize(done);
    ::close(fd);
    return 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Temporary file in the same folder, flushed, then renamed over `file`: readers and a crash
// see the old file or the new one, never a part.
bool replaceFile(const std::filesystem::path& file, std::string_view content) {
    std::string pattern = siblingPath(file, ".tmp-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(pattern.c_str(), file.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    syncFolder(file.parent_path());
    return true;
}

// Left behind only by a writer that died; called under the lock, so none is in use.
void removeStaleTemporaries(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + ".tmp-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix))
            std::filesystem::remove(it->path(), ec);
    }
}

// Creates each missing folder on the way with mode 0700.
bool makeFolders(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !makeFolders(parent))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

int lockFolder(const std::filesystem::path& file) {
    const std::filesystem::path lockPath = siblingPath(file, ".lock");
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // Writers hold the lock for milliseconds; a bounded wait never hangs the program.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        ::usleep(10000);
    }
    ::close(fd);
    return -1;
}

std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// Keeps the file under a new name beside it (a second link, or a copy where links are not
// supported); never replaces an earlier kept file. Empty on failure.
std::filesystem::path keepAside(const std::filesystem::path& file) {
    const std::string base = siblingPath(file, ".bad-" + timeStamp()).string();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::link(file.c_str(), name.c_str()) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        // No hard links here: copy instead.
        std::string content;
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return {};
        const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            const int error = errno;
            ::close(in);
            if (error == EEXIST)
                continue;
            return {};
        }
        char buffer[65536];
        bool ok = true;
        ssize_t n = 0;
        while ((n = ::read(in, buffer, sizeof buffer)) > 0)
            ok = ok && writeAll(out, std::string_view(buffer, static_cast<std::size_t>(n)));
        ok = ok && n == 0 && ::fsync(out) == 0;
        ::close(in);
        if (::close(out) != 0 || !ok) {
            ::unlink(name.c_str());
            return {};
        }
        return name;
    }
    return {};
}

std::string render(const Parsed& p) {
    std::string out;
    out.reserve(p.text.size() + 256);
    auto renderValue = [&](const Value& v) {
        if (v.name.empty())
            out += '@';
        else
            appendQuoted(out, v.name);
        out += '=';
        const std::string_view text(v.data.data(), v.data.empty() ? 0 : v.data.size() - 1);
        if (v.type == static_cast<std::uint32_t>(ValueType::String) && !v.data.empty() &&
            v.data.back() == '\0' && quotable(text)) {
            appendQuoted(out, text);
        } else if (v.type == static_cast<std::uint32_t>(ValueType::Dword) && v.data.size() == 4) {
            char buffer[16];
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
    };
    // Values already in the file are rewritten in place; new ones follow the section's last value.
    std::vector<bool> inFile(p.values.size(), false);
    for (const Entry& e : p.entries)
        if (e.value >= 0)
            inFile[static_cast<std::size_t>(e.value)] = true;
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const Entry& e = p.entries[i];
        if (e.value >= 0) {
            const Value& v = p.values[static_cast<std::size_t>(e.value)];
            if (v.shadowed)
                continue;
            if (v.changed)
                renderValue(v);
            else
                out.append(p.text, e.begin, e.end - e.begin);
        } else {
            out.append(p.text, e.begin, e.end - e.begin);
        }
        out += '\n';
        if (i == p.appendAfter) {
            for (std::size_t k = 0; k < p.values.size(); ++k) {
                const Value& v = p.values[k];
                if (!inFile[k] && !v.shadowed) {
                    renderValue(v);
                    out += '\n';
                }
            }
        }
    }
    return out;
}

// Appends text to the parsed file as new lines of its own.
void appendLine(Parsed& p, std::string_view line) {
    const std::size_t begin = p.text.size();
    p.text += line;
    p.entries.push_back({begin, p.text.size(), -1});
}

// The clean form of a parsed file: a header first and our section present when `withSection`.
void completeFile(Parsed& p, bool withSection) {
    if (!p.hasHeader) {
        Parsed fixed;
        fixed.text = std::string(headerLine);
        fixed.entries.push_back({0, fixed.text.size(), -1});
        fixed.text += '\n';
        const std::size_t shift = fixed.text.size();
        fixed.text += p.text;
        const std::size_t blank = fixed.text.size();
        fixed.entries.push_back({blank, blank, -1});
        for (Entry e : p.entries) {
            e.begin += shift;
            e.end += shift;
            fixed.entries.push_back(e);
        }
        fixed.values = std::move(p.values);
        fixed.index = std::move(p.index);
        fixed.hasHeader = true;
        fixed.hasSection = p.hasSection;
        fixed.appendAfter = p.appendAfter + 2;
        fixed.bad = p.bad;
        p = std::move(fixed);
    }
    if (withSection && !p.hasSection) {
        const bool blankBefore =
            p.entries.back().begin == p.entries.back().end && p.entries.size() > 1;
        if (!blankBefore)
            appendLine(p, "");
        appendLine(p, sectionName);
        p.appendAfter = p.entries.size() - 1;
        p.hasSection = true;
        appendLine(p, "");
    }
}

std::mutex reportedMutex;
// Bad files that could not be kept aside, reported once per run each.
std::set<std::tuple<dev_t, ino_t, off_t, std::int64_t>> reportedFiles;

bool firstReport(const struct stat& st) {
    std::lock_guard guard(reportedMutex);
    return reportedFiles
        .emplace(st.st_dev, st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
        .second;
}

std::string keptNotice(const std::filesystem::path& file, const std::filesystem::path& kept) {
    return "The settings file " + file.string() + " could not be read in full; it was kept as " +
           kept.string() + " and the values that could be read were saved in a new file.";
}

std::string unkeptNotice(const std::filesystem::path& file) {
    return "The settings file " + file.string() +
           " could not be read in full and could not be kept aside; only the values that could "
           "be read are used.";
}

} // namespace

SettingsKey::SettingsKey(std::filesystem::path file) : file_(std::move(file)) {}

SettingsKey::~SettingsKey() {
    try {
        close();
    } catch (...) {
        // Lost silently, as documented: a destructor must not throw.
    }
}

// Reads the file; a bad one is kept aside and replaced by its clean form (with the values that
// could be read) under the lock, so the notice comes once.
bool SettingsKey::open() {
    state_.reset();
    notice_.clear();
    auto state = std::make_unique<State>();
    std::string text;
    struct stat info {};
    const int error = readFile(file_, text, &info);
    if (error != 0 && error != EFBIG)
        return false;
    Parsed parsed = error == 0 ? parse(std::move(text)) : Parsed{};
    if (error == EFBIG || (parsed.bad && !parsed.text.empty())) {
        const int lockFd = lockFolder(file_);
        if (lockFd >= 0) {
            // Another copy of the program may have mended the file meanwhile.
            const int again = readFile(file_, text, &info);
            if (again == 0 || again == EFBIG) {
                parsed = again == 0 ? parse(std::move(text)) : Parsed{};
                if (again == EFBIG || (parsed.bad && !parsed.text.empty())) {
                    const std::filesystem::path kept = keepAside(file_);
                    completeFile(parsed, false);
                    if (!kept.empty() && replaceFile(file_, render(parsed))) {
                        notice_ = keptNotice(file_, kept);
                    } else if (firstReport(info)) {
                        if (!kept.empty())
                            ::unlink(kept.c_str());
                        notice_ = unkeptNotice(file_);
                    }
                }
            } else {
                parsed = Parsed{};
            }
            ::close(lockFd);
        } else if (firstReport(info)) {
            notice_ = unkeptNotice(file_);
        }
    }
    const bool found = parsed.hasSection;
    state->data = std::move(parsed);
    state_ = std::move(state);
    return found;
}

bool SettingsKey::create() {
    state_.reset();
    notice_.clear();
    if (!makeFolders(file_.parent_path()))
        return false;
    auto state = std::make_unique<State>();
    state->lockFd = lockFolder(file_);
    if (state->lockFd < 0)
        return false;
    removeStaleTemporaries(file_);
    std::string text;
    const int error = readFile(file_, text);
    if (error != 0 && error != ENOENT && error != EFBIG)
        return false;
    Parsed parsed = error == 0 ? parse(std::move(text)) : Parsed{};
    const bool bad = error == EFBIG || (parsed.bad && !parsed.text.empty());
    std::filesystem::path kept;
    if (bad) {
        kept = keepAside(file_);
        if (kept.empty())
            return false; // never overwrite a file we could not keep
    }
    const bool mustWrite = bad || error == ENOENT || !parsed.hasSection || parsed.text.empty();
    completeFile(parsed, true);
    if (mustWrite && !replaceFile(file_, render(parsed))) {
        if (!kept.empty())
            ::unlink(kept.c_str());
        return false;
    }
    if (bad)
        notice_ = keptNotice(file_, kept);
    state->data = std::move(parsed);
    state->writable = true;
    state_ = std::move(state);
    return true;
}

namespace {

const Value* findValue(const Parsed& p, std::string_view name) {
    const auto it = p.index.find(lowerAscii(name));
    return it == p.index.end() ? nullptr : &p.values[it->second];
}

std::string quotedName(std::string_view name) {
    return "'" + std::string(name) + "'";
}

} // namespace

std::string SettingsKey::readString(std::string_view name) {
    if (!state_)
        return {};
    const Value* v = findValue(state_->data, name);
    if (!v || v->data.empty())
        return {};
    if (v->type != static_cast<std::uint32_t>(ValueType::String) &&
        v->type != static_cast<std::uint32_t>(ValueType::ExpandString))
        throw StoreError("Invalid data type for " + quotedName(name));
    const std::size_t zero = v->data.find('\0');
    return zero == std::string::npos ? v->data : v->data.substr(0, zero);
}

std::optional<bool> SettingsKey::readFlag(std::string_view name) {
    if (!state_)
        return std::nullopt;
    const Value* v = findValue(state_->data, name);
    if (!v)
        return std::nullopt;
    // Checked first, as a four-byte buffer would be too small before the type is known.
    if (v->data.size() > 4)
        throw StoreError("Failed to get data for " + quotedName(name));
    if (v->type != static_cast<std::uint32_t>(ValueType::Dword))
        throw StoreError("Invalid data type for " + quotedName(name));
    return v->data.find_first_not_of('\0') != std::string::npos;
}

bool SettingsKey::hasValue(std::string_view name) {
    return state_ && findValue(state_->data, name) != nullptr;
}

namespace {

void setValue(Parsed& p, std::string_view name, std::uint32_t type, std::string data) {
    const std::string key = lowerAscii(name);
    auto it = p.index.find(key);
    if (it == p.index.end()) {
        Value v;
        v.name = std::string(name);
        p.values.push_back(std::move(v));
        it = p.index.emplace(key, p.values.size() - 1).first;
    }
    Value& v = p.values[it->second]; // keeps the spelling already stored
    v.type = type;
    v.data = std::move(data);
    v.changed = true;
}

} // namespace

void SettingsKey::writeString(std::string_view name, const std::string& value) {
    if (!state_ || !state_->writable)
        throw StoreError("Failed to set data for " + quotedName(name));
    setValue(state_->data, name, static_cast<std::uint32_t>(ValueType::String), value + '\0');
    if (state_->firstWritten.empty())
        state_->firstWritten = std::string(name);
}

void SettingsKey::writeFlag(std::string_view name, bool value) {
    if (!state_ || !state_->writable)
        throw StoreError("Failed to set data for " + quotedName(name));
    std::string data(4, '\0');
    data[0] = value ? 1 : 0;
    setValue(state_->data, name, static_cast<std::uint32_t>(ValueType::Dword), std::move(data));
    if (state_->firstWritten.empty())
        state_->firstWritten = std::string(name);
}

void SettingsKey::close() {
    if (!state_)
        return;
    std::unique_ptr<State> state = std::move(state_);
    if (!state->writable || state->firstWritten.empty())
        return;
    if (!replaceFile(file_, render(state->data)))
        throw StoreError("Failed to set data for " + quotedName(state->firstWritten));
}

std::string SettingsKey::takeNotice() {
    return std::exchange(notice_, std::string());
}

std::filesystem::path defaultSettingsFile() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        base = config;
    } else {
        base = std::filesystem::path(homeFolder()) / ".config";
    }
    return base / "sonvero" / "settings.reg";
}

} // namespace sonvero
