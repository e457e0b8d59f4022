#include "files/trash.h"

#include "files/browser.h"
#include "files/fileops.h"
#include "files/names.h"
#include "files/posix_io.h"
#include "language/language.h"
#include "system/io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sonvero {

namespace {

constexpr std::size_t nameMax = 255;
const std::string infoExtension = ".trashinfo";
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string errorText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string quoted(const std::string& path) {
    std::string text(1, '"');
    text += displayName(nameOf(path));
    text += '"';
    return text;
}

// Percent-encodes every byte but the unreserved URL characters and "/".
std::string percentEncode(const std::string& bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                          c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string localDeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The real folder holding `path` (links resolved) joined with its name, so mount and top-dir
// tests see the true place.
std::optional<std::string> realLocation(const std::string& path) {
    char* real = ::realpath(folderOf(path).c_str(), nullptr);
    if (real == nullptr)
        return std::nullopt;
    std::string folder = real;
    std::free(real);
    return (folder == "/" ? folder : folder + "/") + nameOf(path);
}

// A folder that only `user` may change: what others rename cannot reach inside it.
bool isPrivateFolder(int fd, uid_t user) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `name` below `parent`, made 0700 when missing, opened without following a link and checked
// on the descriptor: a later rename in `parent` no longer changes where the descriptor leads.
UniqueFd openPrivateFolder(int parent, const std::string& name, uid_t user) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    UniqueFd fd(::openat(parent, name.c_str(), folderFlags));
    if (fd && !isPrivateFolder(fd.get(), user))
        fd.reset();
    return fd;
}

// Like `mkdir -p` with 0700 for the folders it creates.
bool ensureFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(path);
    if (parent != path && !ensureFolders(parent))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string dataHomeFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return data;
    return WithTrailingBackslash(homeFolder()) + ".local/share";
}

// The device the home trash is (or would be) on: that of its nearest existing folder.
std::optional<dev_t> homeTrashDevice(std::string path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        const std::string parent = folderOf(path);
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
}

// Undoes the octal escapes (\040 and the like) of /proc/self/mountinfo.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool isUnder(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/")
        return true;
    return path.size() > mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           path[mountPoint.size()] == '/';
}

// The mount point holding `realPath`: the longest matching mount of /proc/self/mountinfo on
// the file's device, else the highest folder above it on the same device.
std::string mountTopFolder(const std::string& realPath, dev_t device) {
    std::string best;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        // Fields: id, parent id, major:minor, root, mount point, ...
        std::size_t start = 0;
        std::string field;
        for (int i = 0; i < 5; ++i) {
            const auto end = line.find(' ', start);
            field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        const std::string mountPoint = unescapeMountField(field);
        if (mountPoint.empty() || mountPoint[0] != '/' || !isUnder(realPath, mountPoint) ||
            mountPoint.size() < best.size())
            continue;
        struct stat st {};
        if (::stat(mountPoint.c_str(), &st) == 0 && st.st_dev == device)
            best = mountPoint;
    }
    if (!best.empty())
        return best;
    std::string top = folderOf(realPath);
    while (top != "/") {
        const std::string parent = folderOf(top);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// files/ and info/ of one trash, held open so that renames around them change nothing.
struct TrashFolder {
    UniqueFd files;
    UniqueFd info;
    std::string infoPath; // the Path= value, before encoding
};

std::optional<TrashFolder> openTrashFolder(int trash, uid_t user, std::string infoPath) {
    TrashFolder folder{openPrivateFolder(trash, "files", user),
                       openPrivateFolder(trash, "info", user), std::move(infoPath)};
    if (!folder.files || !folder.info)
        return std::nullopt;
    return folder;
}

bool onHomeTrashDevice(dev_t device) {
    const auto homeDevice = homeTrashDevice(dataHomeFolder() + "/Trash");
    return homeDevice && *homeDevice == device;
}

std::optional<TrashFolder> openHomeTrash(const std::string& realPath, uid_t user) {
    const std::string data = dataHomeFolder();
    if (!ensureFolders(data))
        return std::nullopt;
    // The data folder is the user's own setting and may be a link; below it nothing is followed.
    const UniqueFd dataFd(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dataFd)
        return std::nullopt;
    const UniqueFd trash = openPrivateFolder(dataFd.get(), "Trash", user);
    if (!trash)
        return std::nullopt;
    return openTrashFolder(trash.get(), user, realPath);
}

// The trash of the file's mount: $top/.Trash/$uid when $top/.Trash is a real sticky folder,
// else $top/.Trash-$uid; each step opened without following links and checked on its
// descriptor, so the owner of .Trash cannot swap ours for a link or a folder of theirs.
std::optional<TrashFolder> mountTrashFor(const std::string& realPath, dev_t device, uid_t user) {
    const std::string top = mountTopFolder(realPath, device);
    const std::string base = top == "/" ? "/" : top + "/";
    std::string relative = realPath.substr(base.size());
    const UniqueFd topFd(::open(top.c_str(), folderFlags));
    if (!topFd)
        return std::nullopt;
    const std::string uid = std::to_string(user);
    const UniqueFd shared(::openat(topFd.get(), ".Trash", folderFlags));
    struct stat st {};
    if (shared && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
        if (const UniqueFd own = openPrivateFolder(shared.get(), uid, user))
            if (auto trash = openTrashFolder(own.get(), user, relative))
                return trash;
    }
    const UniqueFd own = openPrivateFolder(topFd.get(), ".Trash-" + uid, user);
    if (!own)
        return std::nullopt;
    return openTrashFolder(own.get(), user, std::move(relative));
}

// Drops a cut-off UTF-8 sequence at the end, so a shortened name stays readable.
void trimPartialCharacter(std::string& name) {
    for (std::size_t back = 1; back <= 3 && back <= name.size(); ++back) {
        const auto c = static_cast<unsigned char>(name[name.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        if (c >= 0xC0) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (length > back)
                name.erase(name.size() - back);
        }
        return;
    }
}

// "name", "name.2", "name.3"...; shortened so that the .trashinfo name fits NAME_MAX.
std::string trashName(const std::string& name, int attempt) {
    std::string suffix;
    if (attempt > 1) {
        suffix = '.';
        suffix += std::to_string(attempt);
    }
    const std::size_t room = nameMax - infoExtension.size() - suffix.size();
    std::string stem = name;
    if (stem.size() > room) {
        stem.resize(room);
        trimPartialCharacter(stem);
    }
    return stem + suffix;
}

struct Attempt {
    bool ok = false;
    bool crossDevice = false; // the trash is on another file system after all
    std::string reason;
};

// Reserves a fresh .trashinfo name with O_EXCL, writes it, then renames the file beside it
// into files/; whatever fails is undone, and nothing is ever overwritten.
Attempt putIntoTrash(const TrashFolder& trash, int sourceFolder, const std::string& sourceName,
                     const std::string& name, const TrashTexts& texts) {
    const std::string content = "[Trash Info]\nPath=" + percentEncode(trash.infoPath) +
                                "\nDeletionDate=" + localDeletionDate() + "\n";
    for (int attempt = 1; attempt < 100000; ++attempt) {
        const std::string candidate = trashName(name, attempt);
        const std::string infoName = candidate + infoExtension;
        const int fd = ::openat(trash.info.get(), infoName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {false, false, errorText(errno)};
        }
        const int writeErr = writeAll(fd, content);
        if (::close(fd) != 0 || writeErr != 0) {
            const int err = writeErr != 0 ? writeErr : errno;
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            return {false, false, errorText(err)};
        }
        struct stat existing {};
        if (::fstatat(trash.files.get(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0); // a leftover without its info
            continue;
        }
        // Never over a file that appeared in files/ meanwhile.
        int moved = ::renameat2(sourceFolder, sourceName.c_str(), trash.files.get(),
                                candidate.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL)
            moved =
                ::renameat(sourceFolder, sourceName.c_str(), trash.files.get(), candidate.c_str());
        const int renameErr = errno;
        if (moved == 0)
            return {true, false, {}};
        ::unlinkat(trash.info.get(), infoName.c_str(), 0);
        if (renameErr != EEXIST)
            return {false, renameErr == EXDEV, errorText(renameErr)};
    }
    return {false, false, texts.tooManyOfName};
}

class FreedesktopRemover : public FileRemover {
  public:
    explicit FreedesktopRemover(uid_t user) : user_(user) {}

    Result moveToTrash(const std::string& path) override {
        const TrashTexts& texts = trashTexts(language());
        const auto notTrashed = [&](const std::string& reason) {
            return Result{false, fillIn(texts.cannotTrash, {quoted(path), reason})};
        };
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return notTrashed(errorText(errno));
        const auto realPath = realLocation(path);
        if (!realPath)
            return notTrashed(errorText(errno));
        const UniqueFd folder(
            ::open(folderOf(*realPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return notTrashed(errorText(errno));
        const std::string name = nameOf(*realPath);

        if (onHomeTrashDevice(st.st_dev)) {
            const auto home = openHomeTrash(*realPath, user_);
            if (!home)
                return notTrashed(fillIn(texts.trashUnusable, {displayName(dataHomeFolder())}));
            const Attempt attempt = putIntoTrash(*home, folder.get(), name, name, texts);
            if (attempt.ok)
                return {};
            if (!attempt.crossDevice) // a separate mount on the same device has its own trash
                return notTrashed(attempt.reason);
        }
        const auto trash = mountTrashFor(*realPath, st.st_dev, user_);
        if (!trash) // never copied across file systems
            return notTrashed(texts.noTrashOnDrive);
        const Attempt attempt = putIntoTrash(*trash, folder.get(), name, name, texts);
        if (attempt.ok)
            return {};
        return notTrashed(attempt.reason);
    }

    Result deleteForGood(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) {
            const std::string reason = errorText(errno);
            return {false, fillIn(trashTexts(language()).cannotDelete, {quoted(path), reason})};
        }
        return {};
    }

  private:
    uid_t user_;
};

} // namespace

std::unique_ptr<FileRemover> makeFreedesktopRemover(uid_t user) {
    return std::make_unique<FreedesktopRemover>(user);
}

std::unique_ptr<FileRemover> makeFreedesktopRemover() {
    return makeFreedesktopRemover(::getuid());
}

} // namespace sonvero
