/*
 * Handles paths given from outside: makes them absolute, converts them to and from file URIs, and
 * finds out what they lead to. The song tests judge a name by its spelling alone, while openTarget
 * asks the file system and returns a kind together with a location or an error code.
 * cannotOpenText turns such a code into a sentence for the window. Paths stay raw bytes
 * throughout.
 */
#include "files/paths.h"

#include "files/browser.h"
#include "files/ioerror.h"
#include "files/names.h"
#include "language/language.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvero {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// True when the last name of `path` is not hidden and ends in `ending`, case ignored.
bool endsIn(std::string_view path, std::string_view ending) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    // After a final slash the name is empty, and the size test refuses it before front() is
    // called.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name.size() > ending.size() && name.front() != '.' &&
           equalIgnoringCase(name.substr(name.size() - ending.size()), ending);
}

} // namespace

bool namesASong(std::string_view path) {
    return endsIn(path, ".mid");
}

bool namesAnOtherSong(std::string_view path) {
    return endsIn(path, ".midi") || endsIn(path, ".kar") || endsIn(path, ".rmi");
}

std::string absolutePath(const std::string& path, const std::string& currentFolder) {
    // An empty path stays empty rather than becoming the current folder, so openTarget still
    // reports it with ENOENT.
    if (path.empty() || path[0] == '/')
        return path;
    return joinPath(currentFolder, path);
}

std::string fileUri(const std::string& absolutePath) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolutePath) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || c == '/') {
            uri += ch;
        } else {
            uri += '%';
            // The unsigned byte keeps both indexes within 0 to 15: 0xE9 gives hex[14] and hex[9],
            // written %E9.
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

std::optional<std::string> pathFromFileUri(const std::string& uri) {
    std::string_view rest(uri);
    constexpr std::string_view scheme = "file://";
    if (rest.size() < scheme.size() || !equalIgnoringCase(rest.substr(0, scheme.size()), scheme))
        return std::nullopt;
    rest.remove_prefix(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalIgnoringCase(host, "localhost"))
        return std::nullopt;
    rest.remove_prefix(slash);
    // A bare ? or # starts a query or fragment in a URI. In a name they come as %3F and %23, so
    // this test has to precede the decoding.
    if (rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie inside the text: in "/a%4" the sign is at 2, and 2 + 2 >= 4 refuses
        // it.
        if (i + 2 >= rest.size() || hexDigitValue(rest[i + 1]) < 0 ||
            hexDigitValue(rest[i + 2]) < 0)
            return std::nullopt;
        path += static_cast<char>(hexDigitValue(rest[i + 1]) * 16 + hexDigitValue(rest[i + 2]));
        i += 2;
    }
    // %00 decodes to a null byte, at which C calls such as stat would end the path early and reach
    // another file.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

OpenTarget openTarget(const std::string& path) {
    OpenTarget target;
    target.path = path.empty() ? path : normalizeFolder(path);
    struct stat st {};
    // The path as given: "song.mid/" names no file, though it normalizes to one.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        target.ioCode = ioCodeFromErrno(path.empty() ? ENOENT : errno, path);
        return target;
    }
    if (S_ISDIR(st.st_mode)) {
        target.kind = OpenTarget::Kind::Folder;
        return target;
    }
    // Must come before open: opening a FIFO for reading can block until a writer appears.
    if (!S_ISREG(st.st_mode)) {
        target.kind = OpenTarget::Kind::NotMidi;
        return target;
    }
    // stat succeeds without read permission on the file, so opening it is the test of readability.
    // The descriptor is closed at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        target.ioCode = ioCodeFromErrno(errno, path);
        return target;
    }
    ::close(fd);
    target.kind = namesAnOtherSong(path) ? OpenTarget::Kind::OtherSong : OpenTarget::Kind::File;
    target.folder = folderOf(target.path);
    target.name = nameOf(target.path);
    return target;
}

std::string cannotOpenText(bool french, const std::string& shownPath, int ioCode) {
    const OpenTexts& texts = openTexts(french);
    std::string reason;
    switch (ioCode) {
    case 2:
    case 3:
        reason = texts.notFound;
        break;
    case 5:
        reason = texts.accessDenied;
        break;
    default:
        reason = ioErrorMessage(ioCode);
        break;
    }
    return fillIn(texts.cannotOpen, {shownPath, reason});
}

std::string notListedText(bool french, const std::string& shownPath) {
    return fillIn(openTexts(french).notMidi, {shownPath});
}

} // namespace sonvero
