#include "files/fileops.h"

#include "files/browser.h"
#include "files/ioerror.h"
#include "files/posix_io.h"
#include "system/io.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvero {

namespace {

// Bytes per kernel copy call, and so per progress report.
constexpr std::size_t kernelChunk = 1 << 20;
// Block of the read/write loop used where the kernel cannot copy between the two files.
constexpr std::size_t bufferSize = 128 * 1024;

// Named temporary files: the prefix, then this many letters and digits.
constexpr char tempPrefix[] = ".sonvero-";
constexpr std::size_t tempLetters = 8;
constexpr char tempAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// A copy writes on and on; one whose temporary file was not written for this long has ended.
constexpr std::time_t leftoverAge = 60;

// Root passes every access check, so a file or folder without any write bit counts as
// read-only explicitly. `st` is the followed file's status.
bool writableAt(int folder, const char* name, const struct stat& st, int& err) {
    if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0) {
        err = errno;
        return false;
    }
    if (::geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        err = EACCES;
        return false;
    }
    return true;
}

std::string randomName() {
    unsigned char random[tempLetters];
    if (::getrandom(random, sizeof random, 0) != sizeof random) {
        for (auto& byte : random)
            byte = static_cast<unsigned char>(std::rand());
    }
    std::string name = tempPrefix;
    for (unsigned char byte : random)
        name += tempAlphabet[byte % (sizeof tempAlphabet - 1)];
    return name;
}

// Unlinks `name` when it is a temporary file of ours that a copy left behind: a regular file of
// this user, not written for a minute, and not locked by a copy that still writes it.
void removeIfAbandoned(int folder, const char* name, std::time_t now) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || now - st.st_mtime < leftoverAge)
        return;
    const UniqueFd fd(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    // Checked again under the lock: the name still leads to the file just judged.
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == opened.st_dev &&
        st.st_ino == opened.st_ino)
        ::unlinkat(folder, name, 0);
}

// What killed copies left in the destination folder goes before a new copy starts there.
void removeLeftovers(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // an unreadable folder keeps them: the copy itself may still work
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name))
            removeIfAbandoned(::dirfd(dir), entry->d_name, now);
    ::closedir(dir);
}

bool sameIdentity(const struct stat& st, const DestinationState& seen) {
    return st.st_dev == seen.device && st.st_ino == seen.inode;
}

// What writing a destination holds open; the destructor gives back what a failure leaves
// behind.
class PlaceState {
  public:
    PlaceState() = default;
    PlaceState(const PlaceState&) = delete;
    PlaceState& operator=(const PlaceState&) = delete;
    ~PlaceState() {
        for (int fd : {temp, oldFile})
            if (fd >= 0)
                ::close(fd);
        if (folder >= 0) {
            if (!tempName.empty())
                ::unlinkat(folder, tempName.c_str(), 0);
            ::close(folder);
        }
    }

    int folder = -1;      // O_PATH descriptor of the destination folder
    int temp = -1;        // the new content
    int oldFile = -1;     // the old destination, when written over in place
    std::string tempName; // a name the new content has in `folder`; cleared once it is in place
};

int openSource(const std::string& source) {
    // Without blocking, so a FIFO with no writer does not hang the open; checked below.
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throwIoError(errno, source);
    return fd;
}

// Unnamed where the file system allows it and `named` does not ask otherwise, so a killed
// program leaves nothing visible; else a name that a later copy's clean-up recognises. Open for
// reading too: an encoder may read back what it wrote.
int openTemporary(PlaceState& state, const std::string& destination, bool named) {
    const int fd = named ? -1 : ::openat(state.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // Naming it later goes through /proc; without /proc use a named file from the start.
        char target[PATH_MAX];
        if (::readlink(descriptorPath(fd).c_str(), target, sizeof target) > 0)
            return fd;
        ::close(fd);
    } else if (!named && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL &&
               errno != ENOENT) {
        throwIoError(errno, destination);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = randomName();
        // The kernel applies the umask to 0666: a new copy gets normal permissions.
        const int named =
            ::openat(state.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (named >= 0) {
            state.tempName = std::move(name);
            return named;
        }
        if (errno != EEXIST)
            throwIoError(errno, destination);
    }
    throwIoError(EEXIST, destination);
}

// Locked while it is written, which tells a later copy's clean-up to leave it alone.
int createTemporary(PlaceState& state, const std::string& destination, bool named) {
    const int fd = openTemporary(state, destination, named);
    ::flock(fd, LOCK_EX | LOCK_NB); // where locks are refused, the file's age alone guards it
    return fd;
}

// Writes all of `size` bytes; throws what the system I/O unit answers.
void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    if (const int error = sonvero::writeAll(fd, data, size); error != 0)
        throwIoError(error, path);
}

// Copies from the current offsets to the end of `in`, in the kernel where it can.
void copyData(int in, int out, std::uint64_t expected, CopyProgress* progress,
              const std::string& source, const std::string& target) {
    std::uint64_t written = 0;
    bool kernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kernelChunk, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF || errno == EPERM) {
                    kernel = false; // another file system pair: plain reads and writes
                    continue;
                }
                throwIoError(errno, errno == ENOSPC || errno == EDQUOT ? target : source);
            }
            if (n == 0) {
                // Some file systems report no data to the kernel copy (procfs); reading decides.
                if (written < expected || expected == 0) {
                    kernel = false;
                    continue;
                }
                break;
            }
            written += static_cast<std::uint64_t>(n);
        } else {
            if (buffer.empty())
                buffer.resize(bufferSize);
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throwIoError(errno, source);
            if (got == 0)
                break;
            writeAll(out, buffer.data(), static_cast<std::size_t>(got), target);
            written += static_cast<std::uint64_t>(got);
        }
        if (progress)
            progress->advance(written);
    }
}

// The old file's mode (never wider) and, where allowed, its owner and group. A group that
// cannot be kept loses the group's permissions rather than handing them to another group.
void keepAttributes(int fd, const struct stat& name, const struct stat& followed,
                    const std::string& destination) {
    mode_t mode = followed.st_mode & 0777;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        throwIoError(errno, destination);
    if (now.st_uid != name.st_uid || now.st_gid != name.st_gid) {
        if (::fchown(fd, name.st_uid, name.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), name.st_gid) != 0 && now.st_gid != name.st_gid)
            mode &= ~static_cast<mode_t>(070);
    }
    // A drive without permissions to change (many FUSE drives) may keep a mode that is no wider.
    const mode_t current = now.st_mode & 0777;
    if (current != mode && ::fchmod(fd, mode) != 0 && (current & ~mode) != 0)
        throwIoError(errno, destination);
}

// A refused hard link that says the file system has none (many FUSE and network drives; a
// FUSE server without a link call answers EROFS).
bool noHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EROFS || err == EINVAL;
}

// Where neither renameat2's flags nor hard links exist: a plain rename once the name is seen
// free. Something another program puts at the name between the look and the rename is replaced;
// nothing that was there when the questions were asked ever is.
int renameIfFree(int folder, const std::string& from, const std::string& to) {
    struct stat st {};
    if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return ::renameat(folder, from.c_str(), folder, to.c_str());
}

// Gives the unnamed or named temporary file the name `name`, never over anything.
void publishNew(PlaceState& state, const std::string& name, const std::string& destination) {
    if (state.tempName.empty()) {
        if (::linkat(AT_FDCWD, descriptorPath(state.temp).c_str(), state.folder, name.c_str(),
                     AT_SYMLINK_FOLLOW) != 0)
            throwIoError(errno == EEXIST ? EACCES : errno, destination);
        return;
    }
    int moved = ::renameat2(state.folder, state.tempName.c_str(), state.folder, name.c_str(),
                            RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // No exchange flags here: a hard link refuses an existing name just as well.
        moved = ::linkat(state.folder, state.tempName.c_str(), state.folder, name.c_str(), 0);
        if (moved == 0)
            ::unlinkat(state.folder, state.tempName.c_str(), 0);
        else if (noHardLinks(errno))
            moved = renameIfFree(state.folder, state.tempName, name);
    }
    if (moved != 0)
        throwIoError(errno == EEXIST ? EACCES : errno, destination);
    state.tempName.clear();
}

// Puts the temporary file over `name` in one rename, so the name always holds a whole file.
void publishOver(PlaceState& state, const std::string& name, const std::string& destination) {
    if (state.tempName.empty()) {
        const std::string link = descriptorPath(state.temp);
        for (int attempt = 0;; ++attempt) {
            std::string hidden = randomName();
            if (::linkat(AT_FDCWD, link.c_str(), state.folder, hidden.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                state.tempName = std::move(hidden); // removed by the state if the rename fails
                break;
            }
            if (errno != EEXIST || attempt == 100)
                throwIoError(errno, destination);
        }
    }
    if (::renameat(state.folder, state.tempName.c_str(), state.folder, name.c_str()) != 0)
        throwIoError(errno, destination);
    state.tempName.clear();
}

// Replaces the old file's content in place, so its other hard links see the new content. The
// new content is complete in the temporary file and the room for it reserved before the old
// content is touched; false when the room cannot be reserved (the caller then renames).
bool rewriteInPlace(PlaceState& state, const std::string& name, const DestinationState& seenName,
                    std::uint64_t size, bool durable, const std::string& destination) {
    state.oldFile = ::openat(state.folder, name.c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (state.oldFile < 0)
        throwIoError(errno == ELOOP ? EACCES : errno, destination);
    struct stat st {};
    if (::fstat(state.oldFile, &st) != 0)
        throwIoError(errno, destination);
    if (!S_ISREG(st.st_mode) || !sameIdentity(st, seenName))
        throwIoError(EACCES, destination);
    if (size > 0 &&
        ::fallocate(state.oldFile, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        if (errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EFBIG)
            throwIoError(errno, destination);
        return false;
    }
    // Reading the unnamed file back needs a readable descriptor.
    const int readBack = state.tempName.empty()
                             ? ::open(descriptorPath(state.temp).c_str(), O_RDONLY | O_CLOEXEC)
                             : ::openat(state.folder, state.tempName.c_str(), O_RDONLY | O_CLOEXEC);
    if (readBack < 0)
        throwIoError(errno, destination);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{readBack};
    copyData(readBack, state.oldFile, size, nullptr, destination, destination);
    if (::ftruncate(state.oldFile, static_cast<off_t>(size)) != 0)
        throwIoError(errno, destination);
    if (durable && ::fsync(state.oldFile) != 0)
        throwIoError(errno, destination);
    const int fd = state.oldFile;
    state.oldFile = -1;
    if (::close(fd) != 0)
        throwIoError(errno, destination);
    return true;
}

} // namespace

bool isTemporaryName(const std::string& name) {
    const std::size_t prefix = sizeof tempPrefix - 1;
    return name.size() == prefix + tempLetters && name.compare(0, prefix, tempPrefix) == 0 &&
           name.find_first_not_of(tempAlphabet, prefix) == std::string::npos;
}

std::string WithTrailingBackslash(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/')
        return folder;
    return folder + "/";
}

std::string destinationPath(const std::string& folder, const std::string& source) {
    return WithTrailingBackslash(folder) + nameOf(source);
}

bool sameCanonicalPath(const std::string& a, const std::string& b) {
    char* realA = ::realpath(a.c_str(), nullptr);
    if (realA == nullptr)
        return false;
    char* realB = ::realpath(b.c_str(), nullptr);
    const bool same = realB != nullptr && std::string(realA) == realB;
    std::free(realA);
    std::free(realB);
    return same;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) || sameCanonicalPath(a, b);
}

bool regularFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

DestinationState inspectDestination(const std::string& path) {
    DestinationState state;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return state;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    struct stat followed {};
    const bool regular =
        S_ISREG(st.st_mode) ||
        (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &followed) == 0 && S_ISREG(followed.st_mode));
    state.kind = regular ? DestinationState::Kind::File : DestinationState::Kind::NotRegular;
    return state;
}

void writeFileInPlace(const std::string& destination, const std::function<void(int fd)>& write,
                      const CopyOptions& options) {
    PlaceState state;
    const std::string folder = folderOf(destination);
    const std::string name = nameOf(destination);
    state.folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (state.folder < 0) {
        const int err = errno;
        // The destination folder is on the way to the destination: missing means code 3.
        if (err == ENOENT || err == ENOTDIR)
            throw IoError(3);
        throwIoError(err, folder);
    }
    if (name.empty() || name == "." || name == "..")
        throw IoError(3);
    struct stat folderSt {};
    int err = 0;
    if (::fstat(state.folder, &folderSt) != 0)
        throwIoError(errno, folder);
    if (!writableAt(state.folder, ".", folderSt, err))
        throwIoError(err, destination);

    // What is at the name now: a regular file or a link to one may be replaced, nothing else.
    struct stat nameSt {};
    struct stat followedSt {};
    bool present = false;
    if (::fstatat(state.folder, name.c_str(), &nameSt, AT_SYMLINK_NOFOLLOW) == 0) {
        present = true;
        followedSt = nameSt;
        if (S_ISLNK(nameSt.st_mode) && ::fstatat(state.folder, name.c_str(), &followedSt, 0) != 0)
            throwIoError(EACCES, destination); // a dangling link: nothing was asked about it
        if (!S_ISREG(followedSt.st_mode))
            throwIoError(EACCES, destination);
        if (!writableAt(state.folder, name.c_str(), followedSt, err))
            throwIoError(err, destination);
    } else if (errno != ENOENT) {
        throwIoError(errno, destination);
    }
    const auto seenNow = [&](const struct stat& st) {
        return DestinationState{DestinationState::Kind::File, st.st_dev, st.st_ino};
    };
    // Something put at the name since the questions were asked was never asked about.
    if (present && options.seen &&
        (options.seen->kind == DestinationState::Kind::Absent ||
         !sameIdentity(nameSt, *options.seen)))
        throwIoError(EACCES, destination);
    if (present && options.old == OldDestination::None)
        throwIoError(EACCES, destination);

    removeLeftovers(state.folder);
    state.temp = createTemporary(state, destination, options.namedTemporary);
    write(state.temp);
    struct stat written {};
    if (::fstat(state.temp, &written) != 0)
        throwIoError(errno, destination);
    const auto size = static_cast<std::uint64_t>(written.st_size);
    if (present)
        keepAttributes(state.temp, nameSt, followedSt, destination);
    if (options.durable && ::fdatasync(state.temp) != 0)
        throwIoError(errno, destination);

    // Only now, with the new content complete, may the old destination give way.
    if (present) {
        struct stat again {};
        if (::fstatat(state.folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                throwIoError(errno, destination);
            present = false; // gone meanwhile: nothing left to give way
        } else if (!sameIdentity(again, seenNow(nameSt))) {
            throwIoError(EACCES, destination);
        }
    }
    const bool inPlace = present && options.old == OldDestination::WriteOver &&
                         S_ISREG(nameSt.st_mode) && nameSt.st_nlink > 1;
    if (inPlace &&
        rewriteInPlace(state, name, seenNow(nameSt), size, options.durable, destination)) {
        return;
    }
    if (!state.tempName.empty()) {
        // A named file is closed before it takes the name, so a late write error still counts.
        const int temp = state.temp;
        state.temp = -1;
        if (::close(temp) != 0)
            throwIoError(errno, destination);
    }
    if (!present) {
        publishNew(state, name, destination);
    } else if (options.old == OldDestination::Trash) {
        if (options.remover == nullptr)
            throwIoError(EACCES, destination);
        const FileRemover::Result trashed = options.remover->moveToTrash(destination);
        if (!trashed.ok)
            throw NotTrashed(trashed.message);
        publishNew(state, name, destination);
    } else {
        publishOver(state, name, destination);
    }

    if (state.temp >= 0) {
        const int temp = state.temp;
        state.temp = -1;
        if (::close(temp) != 0)
            throwIoError(errno, destination);
    }
    if (options.durable) {
        // The new name must be on disk too before a caller gives up the source.
        syncFolder(folder);
    }
}

void copyFileWithProgress(const std::string& source, const std::string& destination,
                          CopyProgress& progress, const CopyOptions& options) {
    // Copying a file onto itself would empty it.
    if (sameFile(source, destination))
        return;

    // Ends the progress once everything else is given back, whatever happened.
    struct Ending {
        CopyProgress& progress;
        ~Ending() { progress.end(); }
    } ending{progress};
    const UniqueFd in(openSource(source));
    struct stat sourceSt {};
    if (::fstat(in.get(), &sourceSt) != 0)
        throwIoError(errno, source);
    // A FIFO, device or folder swapped in for the listed file is never read.
    if (!S_ISREG(sourceSt.st_mode))
        throwIoError(EACCES, source);
    const int flags = ::fcntl(in.get(), F_GETFL);
    if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throwIoError(errno, source);
    const auto size = static_cast<std::uint64_t>(sourceSt.st_size);
    progress.begin(size);
    writeFileInPlace(
        destination,
        [&](int temp) { copyData(in.get(), temp, size, &progress, source, destination); }, options);
}

} // namespace sonvero
