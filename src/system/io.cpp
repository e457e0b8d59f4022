/*
 * File writes that report failure as a returned errno value instead of throwing. The callback form
 * of replaceFile does the main work: it creates the temporary file, hands its descriptor to the
 * callback, and takes each further step only while no error is recorded, so the first failure is
 * the one returned. The content form runs through it with writeAll as the callback.
 */
#include "system/io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvero {

namespace {

std::string folderOfFile(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a/b" gives "/a"; "/a" has its slash at 0, where cutting would leave an empty path.
    return slash == 0 ? "/" : file.substr(0, slash);
}

} // namespace

int writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A return of 0 does not set errno, so reading it here could give an older failure.
            error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    if (written != nullptr)
        *written = done;
    return error;
}

int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The errno value is taken before close can overwrite it.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

std::string descriptorPath(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return path;
}

std::string replaceTemporaryPrefix(const std::string& file) {
    return file + ".tmp-";
}

int replaceFile(const std::string& file, mode_t mode, const std::function<int(int fd)>& write) {
    std::string temporary = replaceTemporaryPrefix(file) + "XXXXXX";
    // mkostemp fills in the six letters in place, so the rename and unlink below use the real
    // name.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0)
        error = write(fd);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // A late write error shows at close.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Reached only after flush and close succeeded, so the name never leads to partly stored
    // content.
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename is done; a folder that cannot be flushed leaves it to the next sync.
    syncFolder(folderOfFile(file));
    return 0;
}

int replaceFile(const std::string& file, mode_t mode, std::string_view content) {
    return replaceFile(file, mode, [content](int fd) { return writeAll(fd, content); });
}

} // namespace sonvero
