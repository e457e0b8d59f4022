#include "app/command_line.h"

#include "files/browser.h"
#include "files/ioerror.h"
#include "files/names.h"
#include "playback/export/song_export.h"
#include "settings/language.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvero {

namespace {

// QApplication and its platform plugins take these out of argv themselves.
constexpr std::array qtOptionsWithValue = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "geometry",
                                           "qwindowtitle",
                                           "title",
                                           "qwindowicon",
                                           "icon",
                                           "session",
                                           "display",
                                           "name",
                                           "visual",
                                           "style",
                                           "stylesheet"};
constexpr std::array qtFlags = {"reverse",     "sync",   "widgetcount",
                                "testability", "nograb", "dograb"};
constexpr std::array qtOptionsWithEquals = {"style=", "stylesheet=", "qmljsdebugger="};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<const char*, N>& names) {
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

template <std::size_t N>
bool startsWithOneOf(std::string_view name, const std::array<const char*, N>& prefixes) {
    for (const char* prefix : prefixes)
        if (name.starts_with(prefix))
            return true;
    return false;
}

CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::UsageError;
    result.error = std::move(message);
    return result;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (result.path)
                return usageError("too many arguments");
            result.path = arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (arg == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (arg == "--export") {
            if (i + 2 >= args.size())
                return usageError("option '--export' needs a song and an audio file");
            result.action = CommandLine::Action::Export;
            result.song = args[++i];
            result.audioFile = args[++i];
            continue;
        }
        if (arg == "--soundfont") {
            if (++i == args.size())
                return usageError("option '--soundfont' needs a file");
            result.soundFont = args[i];
            continue;
        }
        // Qt writes its options with one dash or two.
        const std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
        if (isOneOf(name, qtFlags) || startsWithOneOf(name, qtOptionsWithEquals))
            continue;
        if (isOneOf(name, qtOptionsWithValue)) {
            if (++i == args.size())
                return usageError("option '" + arg + "' needs a value");
            continue;
        }
        return usageError("unknown option '" + arg + "'");
    }
    if (result.soundFont && result.action != CommandLine::Action::Export)
        return usageError("option '--soundfont' goes with '--export'");
    if (result.action == CommandLine::Action::Export && result.path)
        return usageError("too many arguments");
    if (result.action == CommandLine::Action::Export && !formatFromName(result.audioFile))
        return usageError("unknown audio file extension in '" + result.audioFile +
                          "' (.wav, .flac, .ogg, .oga, .opus)");
    return result;
}

std::string usageText() {
    return "Usage: sonvero [OPTION]... [FILE | FOLDER]\n"
           "  or:  sonvero --export SONG.mid OUT.EXT [--soundfont FILE]\n"
           "Keep a collection of MIDI files in order and play them.\n"
           "\n"
           "With a MIDI file, the window opens on its folder, selects it and plays it;\n"
           "with a folder, the window opens on that folder. When Sonvero already runs,\n"
           "the running window takes the file or folder and comes to the front.\n"
           "\n"
           "  -h, --help          show this help and exit\n"
           "      --version       show the version and exit\n"
           "      --export SONG OUT\n"
           "                      render SONG into the audio file OUT without a window;\n"
           "                      OUT's extension chooses the format: .wav (16-bit),\n"
           "                      .flac, .ogg or .oga (Vorbis) or .opus; an existing OUT\n"
           "                      is replaced\n"
           "      --soundfont FILE\n"
           "                      with --export: the SoundFont to use (by default the one\n"
           "                      chosen in the window, else the system's GM SoundFont)\n"
           "      --              end of options: the next argument is a file or folder\n"
           "\n"
           "Qt's own options (-platform, -style, -display, ...) are accepted as well.\n"
           "Exit status of --export: 0 written, 1 failed, 2 wrong usage or unknown extension.\n";
}

std::string versionLine() {
    return "Sonvero " SONVERO_VERSION "\n";
}

std::optional<int> answerCommandLine(const CommandLine& commandLine, std::ostream& out,
                                     std::ostream& err) {
    switch (commandLine.action) {
    case CommandLine::Action::Run:
    case CommandLine::Action::Export:
        return std::nullopt;
    case CommandLine::Action::Help:
        out << usageText() << std::flush;
        return 0;
    case CommandLine::Action::Version:
        out << versionLine() << std::flush;
        return 0;
    case CommandLine::Action::UsageError:
        err << "sonvero: " << commandLine.error << "\n" << usageText() << std::flush;
        return 2;
    }
    return 2;
}

bool namesASong(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    constexpr std::string_view ending = ".mid";
    return name.size() > ending.size() && name.front() != '.' &&
           equalIgnoringCase(name.substr(name.size() - ending.size()), ending);
}

std::string absolutePath(const std::string& path, const std::string& currentFolder) {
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
    if (rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size() || hexDigitValue(rest[i + 1]) < 0 ||
            hexDigitValue(rest[i + 2]) < 0)
            return std::nullopt;
        path += static_cast<char>(hexDigitValue(rest[i + 1]) * 16 + hexDigitValue(rest[i + 2]));
        i += 2;
    }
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
    if (!S_ISREG(st.st_mode)) {
        target.kind = OpenTarget::Kind::NotMidi;
        return target;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        target.ioCode = ioCodeFromErrno(errno, path);
        return target;
    }
    ::close(fd);
    target.kind = OpenTarget::Kind::File;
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
