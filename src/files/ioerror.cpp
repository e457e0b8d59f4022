#include "files/ioerror.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace sonvero {

IoError::IoError(int code) : IoError(code, ioErrorMessage(code)) {}

IoError::IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

std::string ioErrorMessage(int code) {
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

namespace {

bool parentFolderExists(std::string path) {
    // "a/b/" names b, so its parent is a.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true; // relative name in the current folder
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The program's code for the errnos that have one.
std::optional<int> mappedCode(int err, const std::string& path) {
    switch (err) {
    case ENOENT:
        return !path.empty() && !parentFolderExists(path) ? 3 : 2;
    case ENOTDIR: // a folder on the way is a file: the path cannot exist
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
        return 5;
    case ENOSPC:
    case EDQUOT:
        return 101;
    case EROFS:
        return 19;
    case EBUSY:
    case ETXTBSY:
        return 32;
    default:
        return std::nullopt;
    }
}

// The error for errno `err`. An errno without a code of its own says "I/O error N" with its own
// number, even where that number is also a table code (EIO is 5, yet not "File access denied").
IoError ioErrorFromErrno(int err, const std::string& path) {
    if (const auto code = mappedCode(err, path))
        return IoError(*code);
    return IoError(err, "I/O error " + std::to_string(err));
}

} // namespace

int ioCodeFromErrno(int err, const std::string& path) {
    return mappedCode(err, path).value_or(err);
}

void throwIoError(int err, const std::string& path) {
    throw ioErrorFromErrno(err, path);
}

} // namespace sonvero
