#include "settings/store.h"

#include "files/browser.h"
#include "system/io.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace sonvero {

namespace {

// Larger files are not ours to parse: they are kept aside instead of read.
constexpr std::uint64_t maxFileSize = 16u << 20;
// How readFile answers for a FIFO, device, socket or folder: never opened for reading.
constexpr int notRegularFile = EINVAL;

std::filesystem::path siblingPath(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path result = file;
    result += std::string(suffix);
    return result;
}

// Opens without blocking (a FIFO would wait for a writer) and keeps only a regular file:
// a descriptor, or minus an errno value.
int openRegular(const std::filesystem::path& file, struct stat& st) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : notRegularFile;
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads the whole file; errno-style result, ENOENT when absent, EFBIG when too large.
int readFile(const std::filesystem::path& file, std::string& out, struct stat& info) {
    const int fd = openRegular(file, info);
    if (fd < 0)
        return -fd;
    if (static_cast<std::uint64_t>(info.st_size) > maxFileSize) {
        ::close(fd);
        return EFBIG;
    }
    out.clear();
    out.resize(static_cast<std::size_t>(info.st_size));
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

// A settings file as found on disk.
struct Loaded {
    int error = 0; // 0, or errno-style as readFile gives it
    struct stat info {};
    RegDocument doc;

    // Could not be read in full: kept aside before anything replaces it.
    bool damaged() const { return error == EFBIG || (error == 0 && doc.broken()); }
};

Loaded load(const std::filesystem::path& file, std::string_view subkey) {
    Loaded loaded;
    std::string bytes;
    loaded.error = readFile(file, bytes, loaded.info);
    if (loaded.error == 0)
        loaded.doc = RegDocument::parse(bytes, subkey);
    else
        loaded.doc = RegDocument::parse({}, subkey); // a file to come names the key too
    return loaded;
}

// The file a name leads to through its chain of symbolic links, each relative target taken
// from its link's folder; that file may not exist yet (a dangling link). 0 or an errno value.
int followLinks(const std::filesystem::path& file, std::filesystem::path& target) {
    target = file;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec)
            return ec.value();
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return ELOOP;
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Temporary file in the same folder, flushed, then renamed over `file`: readers and a crash
// see the old file or the new one, never a part.
bool replaceWith(const std::filesystem::path& file, std::string_view content) {
    return sonvero::replaceFile(file.string(), 0600, content) == 0;
}

// Left behind only by a writer that died; called under the lock, so none is in use.
void removeStaleTemporaries(const std::filesystem::path& file) {
    const std::string prefix = replaceTemporaryPrefix(file.filename().string());
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folderOf(file), ec), end; !ec && it != end;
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
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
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

// Copies a regular file to a new name: 0, or an errno value with nothing left behind.
int copyToNew(const std::filesystem::path& from, const std::string& name) {
    struct stat st {};
    const int in = openRegular(from, st);
    if (in < 0)
        return -in;
    const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    char buffer[65536];
    bool ok = true;
    ssize_t n = 0;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0)
        ok = ok && writeAll(out, buffer, static_cast<std::size_t>(n)) == 0;
    ok = ok && n == 0 && ::fsync(out) == 0;
    ::close(in);
    if (::close(out) != 0 || !ok) {
        ::unlink(name.c_str());
        return EIO;
    }
    return 0;
}

// Keeps the file under a new name beside it (a second link, or a copy where links are not
// supported); never replaces an earlier kept file. Empty on failure.
std::filesystem::path keepAside(const std::filesystem::path& file) {
    const std::string base = siblingPath(file, ".bad-" + timeStamp()).string();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        int error = ::link(file.c_str(), name.c_str()) == 0 ? 0 : errno;
        if (error != 0 && error != EEXIST)
            error = copyToNew(file, name); // no hard links here
        if (error == 0)
            return name;
        if (error != EEXIST)
            return {};
    }
    return {};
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

// The notices say only what happened: whether anything could be read, and where it went.
std::string keptNotice(const std::filesystem::path& file, const std::filesystem::path& kept,
                       bool anyRead) {
    const std::string start = "The settings file " + file.string();
    if (!anyRead)
        return start + " could not be read; it was kept as " + kept.string() +
               " and a new, empty settings file was started.";
    return start + " could not be read in full; it was kept as " + kept.string() +
           " and the values that could be read were saved in a new file.";
}

std::string unkeptNotice(const std::filesystem::path& file, bool anyRead) {
    const std::string start = "The settings file " + file.string();
    if (!anyRead)
        return start + " could not be read and was left as it is; none of its values are used.";
    return start + " could not be read in full and was left as it is; only the values that "
                   "could be read are used.";
}

// Under the lock: keeps a damaged file aside and writes its clean form in its place. Returns
// the notice to show; empty when this same file was reported before.
std::string mendFile(const std::filesystem::path& name, const std::filesystem::path& target,
                     Loaded& loaded) {
    const bool anyRead = loaded.doc.valuesRead() > 0;
    const std::filesystem::path kept = keepAside(target);
    loaded.doc.complete(false);
    if (!kept.empty() && replaceWith(target, loaded.doc.render()))
        return keptNotice(name, kept, anyRead);
    if (!kept.empty())
        ::unlink(kept.c_str());
    return firstReport(loaded.info) ? unkeptNotice(name, anyRead) : std::string();
}

std::string quotedName(std::string_view name) {
    return "'" + std::string(name) + "'";
}

} // namespace

struct SettingsKey::State {
    RegDocument doc;
    std::filesystem::path target; // the file behind any links
    bool writable = false;
    int lockFd = -1;
    std::string firstWritten;

    ~State() {
        if (lockFd >= 0)
            ::close(lockFd);
    }
};

SettingsKey::SettingsKey(std::filesystem::path file) : file_(std::move(file)) {}

SettingsKey::SettingsKey(std::filesystem::path file, std::string subkey)
    : file_(std::move(file)), subkey_(std::move(subkey)) {}

SettingsKey::~SettingsKey() {
    try {
        close();
    } catch (...) {
        // Lost silently, as documented: a destructor must not throw.
    }
}

// Reads the file; a damaged one is kept aside and replaced by its clean form (with the values
// that could be read) under the lock, so the notice comes once.
bool SettingsKey::open() {
    state_.reset();
    notice_.clear();
    auto state = std::make_unique<State>();
    if (followLinks(file_, state->target) != 0)
        return false;
    Loaded loaded = load(state->target, subkey_);
    if (loaded.error != 0 && loaded.error != EFBIG)
        return false;
    if (loaded.damaged()) {
        if (const int lockFd = lockFolder(file_); lockFd >= 0) {
            loaded = load(state->target, subkey_); // another copy may have mended it meanwhile
            if (loaded.damaged())
                notice_ = mendFile(file_, state->target, loaded);
            ::close(lockFd);
        } else if (firstReport(loaded.info)) {
            notice_ = unkeptNotice(file_, loaded.doc.valuesRead() > 0);
        }
    }
    const bool found = loaded.doc.hasSection();
    state->doc = std::move(loaded.doc);
    state_ = std::move(state);
    return found;
}

bool SettingsKey::peek() {
    state_.reset();
    notice_.clear();
    auto state = std::make_unique<State>();
    if (followLinks(file_, state->target) != 0)
        return false;
    Loaded loaded = load(state->target, subkey_);
    if (loaded.error != 0)
        return false;
    const bool found = loaded.doc.hasSection();
    state->doc = std::move(loaded.doc);
    state_ = std::move(state);
    return found;
}

bool SettingsKey::create() {
    state_.reset();
    notice_.clear();
    failure_ = CreateFailure::NoFolder;
    if (!makeFolders(file_.parent_path()))
        return false;
    failure_ = CreateFailure::Refused;
    auto state = std::make_unique<State>();
    state->lockFd = lockFolder(file_);
    if (state->lockFd < 0 || followLinks(file_, state->target) != 0)
        return false;
    // The replacing rename needs the folder writable; found now, not at close.
    if (::access(folderOf(state->target).c_str(), W_OK) != 0)
        return false;
    removeStaleTemporaries(state->target);
    Loaded loaded = load(state->target, subkey_);
    if (loaded.error != 0 && loaded.error != ENOENT && loaded.error != EFBIG)
        return false;
    const bool damaged = loaded.damaged();
    const bool anyRead = loaded.doc.valuesRead() > 0;
    std::filesystem::path kept;
    if (damaged) {
        kept = keepAside(state->target);
        if (kept.empty())
            return false; // never overwrite a file we could not keep
    }
    const bool mustWrite = damaged || loaded.doc.blank() || !loaded.doc.hasSection();
    loaded.doc.complete(true);
    if (mustWrite && !replaceWith(state->target, loaded.doc.render())) {
        if (!kept.empty())
            ::unlink(kept.c_str());
        return false;
    }
    if (damaged)
        notice_ = keptNotice(file_, kept, anyRead);
    state->doc = std::move(loaded.doc);
    state->writable = true;
    state_ = std::move(state);
    failure_ = CreateFailure::None;
    return true;
}

std::string SettingsKey::readString(std::string_view name) {
    if (!state_)
        return {};
    const RegValue* v = state_->doc.find(name);
    if (!v || v->data.empty())
        return {};
    if (v->type != static_cast<std::uint32_t>(ValueType::String) &&
        v->type != static_cast<std::uint32_t>(ValueType::ExpandString))
        throw StoreError("Invalid data type for " + quotedName(name));
    const std::size_t zero = v->data.find('\0');
    return zero == std::string::npos ? v->data : v->data.substr(0, zero);
}

std::optional<bool> SettingsKey::readFlag(std::string_view name) {
    const auto number = readNumber(name);
    return number ? std::optional<bool>(*number != 0) : std::nullopt;
}

std::optional<std::uint32_t> SettingsKey::readNumber(std::string_view name) {
    if (!state_)
        return std::nullopt;
    const RegValue* v = state_->doc.find(name);
    if (!v)
        return std::nullopt;
    // Checked first, as a four-byte buffer would be too small before the type is known.
    if (v->data.size() > 4)
        throw StoreError("Failed to get data for " + quotedName(name));
    if (v->type != static_cast<std::uint32_t>(ValueType::Dword))
        throw StoreError("Invalid data type for " + quotedName(name));
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < v->data.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(v->data[i])) << (8 * i);
    return value;
}

void SettingsKey::writeNumber(std::string_view name, std::uint32_t value) {
    std::string data(4, '\0');
    for (std::size_t i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    if (!state_ || !state_->writable ||
        !state_->doc.set(name, static_cast<std::uint32_t>(ValueType::Dword), std::move(data)))
        throw StoreError("Failed to set data for " + quotedName(name));
    if (state_->firstWritten.empty())
        state_->firstWritten = std::string(name);
}

void SettingsKey::removeValue(std::string_view name) {
    if (!state_ || !state_->writable)
        throw StoreError("Failed to set data for " + quotedName(name));
    if (state_->doc.remove(name) && state_->firstWritten.empty())
        state_->firstWritten = std::string(name);
}

bool SettingsKey::hasValue(std::string_view name) {
    return state_ && state_->doc.find(name) != nullptr;
}

void SettingsKey::writeString(std::string_view name, const std::string& value) {
    if (!state_ || !state_->writable ||
        !state_->doc.set(name, static_cast<std::uint32_t>(ValueType::String), value + '\0'))
        throw StoreError("Failed to set data for " + quotedName(name));
    if (state_->firstWritten.empty())
        state_->firstWritten = std::string(name);
}

void SettingsKey::writeFlag(std::string_view name, bool value) {
    std::string data(4, '\0');
    data[0] = value ? 1 : 0;
    if (!state_ || !state_->writable ||
        !state_->doc.set(name, static_cast<std::uint32_t>(ValueType::Dword), std::move(data)))
        throw StoreError("Failed to set data for " + quotedName(name));
    if (state_->firstWritten.empty())
        state_->firstWritten = std::string(name);
}

void SettingsKey::close() {
    if (!state_)
        return;
    std::unique_ptr<State> state = std::move(state_);
    if (!state->writable || state->firstWritten.empty())
        return;
    if (!replaceWith(state->target, state->doc.render()))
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
