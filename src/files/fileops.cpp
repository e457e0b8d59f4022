#include "files/fileops.h"

#include "files/ioerror.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvero {

namespace {

constexpr std::size_t copyBlockSize = 2048;

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Root passes every access check, so a file or folder without any write bit counts as
// read-only explicitly.
bool writable(const std::string& path, const struct stat& st, int& err) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        err = errno;
        return false;
    }
    if (::geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        err = EACCES;
        return false;
    }
    return true;
}

ssize_t readRetrying(int fd, char* buffer, std::size_t size) {
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t writeRetrying(int fd, const char* buffer, std::size_t size) {
    ssize_t n;
    do
        n = ::write(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Creates a short hidden file in `folder`; the kernel applies the umask to mode 0666, so the
// copy gets normal permissions whatever the source's were.
int createTemporary(const std::string& folder, std::string& tempPath) {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string prefix = withTrailingSlash(folder) + ".sonvero-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random) {
            for (auto& byte : random)
                byte = static_cast<unsigned char>(std::rand());
        }
        tempPath = prefix;
        for (unsigned char byte : random)
            tempPath += letters[byte % (sizeof letters - 1)];
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Closes both files, removes an unfinished temporary file and always ends the progress.
class CopyState {
  public:
    explicit CopyState(CopyProgress& progress) : progress_(progress) {}
    CopyState(const CopyState&) = delete;
    CopyState& operator=(const CopyState&) = delete;
    ~CopyState() {
        if (source >= 0)
            ::close(source);
        if (target >= 0)
            ::close(target);
        if (!tempPath.empty())
            ::unlink(tempPath.c_str());
        progress_.end();
    }

    int source = -1;
    int target = -1;
    std::string tempPath; // cleared once renamed into place

  private:
    CopyProgress& progress_;
};

// A destination that is a link to a file is replaced through the link, as writing into it
// would; the link itself stays.
std::string resolveLinkedFile(const std::string& destination) {
    struct stat linkSt {};
    if (::lstat(destination.c_str(), &linkSt) != 0 || !S_ISLNK(linkSt.st_mode))
        return destination;
    char* real = ::realpath(destination.c_str(), nullptr);
    if (real == nullptr)
        return destination;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

} // namespace

std::string withTrailingSlash(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/')
        return folder;
    return folder + "/";
}

std::string destinationPath(const std::string& folder, const std::string& source) {
    const auto slash = source.find_last_of('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    return withTrailingSlash(folder) + name;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool regularFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void copyFileWithProgress(const std::string& source, const std::string& destination,
                          CopyProgress& progress, bool durable) {
    // Copying a file onto itself would empty it.
    if (sameFile(source, destination))
        return;

    CopyState state(progress);
    state.source = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (state.source < 0)
        throwIoError(errno, source);
    struct stat sourceSt {};
    if (::fstat(state.source, &sourceSt) != 0)
        throwIoError(errno, source);
    progress.begin(static_cast<std::uint64_t>(sourceSt.st_size));

    const std::string target = resolveLinkedFile(destination);
    const std::string folder = folderOf(target);
    int err = 0;
    struct stat targetSt {};
    if (::stat(target.c_str(), &targetSt) == 0) {
        if (S_ISDIR(targetSt.st_mode))
            throw IoError(ioCodeFromErrno(EISDIR));
        if (!writable(target, targetSt, err))
            throwIoError(err, target);
    }
    struct stat folderSt {};
    if (::stat(folder.c_str(), &folderSt) != 0) {
        const int statErr = errno;
        // The destination folder is on the way to the destination: missing means code 3.
        if (statErr == ENOENT || statErr == ENOTDIR)
            throw IoError(3);
        throw ioErrorFromErrno(statErr, folder);
    }
    if (!S_ISDIR(folderSt.st_mode))
        throw IoError(ioCodeFromErrno(ENOTDIR));
    if (!writable(folder, folderSt, err))
        throwIoError(err, target);

    state.target = createTemporary(folder, state.tempPath);
    if (state.target < 0) {
        const int createErr = errno;
        state.tempPath.clear(); // nothing was created, and the name may be another's
        throwIoError(createErr, target);
    }

    char buffer[copyBlockSize];
    std::uint64_t written = 0;
    for (;;) {
        const ssize_t got = readRetrying(state.source, buffer, sizeof buffer);
        if (got < 0)
            throwIoError(errno, source);
        if (got == 0)
            break;
        const ssize_t put = writeRetrying(state.target, buffer, static_cast<std::size_t>(got));
        if (put < 0)
            throwIoError(errno, target);
        if (put < got) // a short write without an error means the medium is full
            throw IoError(ioCodeFromErrno(ENOSPC));
        written += static_cast<std::uint64_t>(put);
        progress.advance(written);
    }

    if (durable && ::fdatasync(state.target) != 0)
        throwIoError(errno, target);
    const int targetFd = state.target;
    state.target = -1;
    if (::close(targetFd) != 0)
        throwIoError(errno, target);
    if (::rename(state.tempPath.c_str(), target.c_str()) != 0)
        throwIoError(errno, target);
    state.tempPath.clear();
    if (durable) {
        // The new name must be on disk too before a caller gives up the source.
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
}

} // namespace sonvero
