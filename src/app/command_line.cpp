/*
 * Turns the program's arguments into a CommandLine and answers the requests that need nothing but
 * text. parseCommandLine walks the arguments once from left to right, then checks the combinations
 * that only the whole line can show. A failure comes back as a value, the UsageError action with
 * its message, not as an exception. answerCommandLine then prints the help, version or error and
 * gives the exit code, or returns nullopt when the caller still has work to do. Qt's options are
 * recognised just far enough to step over them and their values, so that these are not taken for
 * operands or unknown options.
 */
#include "app/command_line.h"

#include "files/browser.h"
#include "files/ioerror.h"
#include "files/names.h"
#include "language/language.h"
#include "playback/export/song_export.h"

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
// These stand alone: the argument after one of them is parsed as usual. Names are kept without
// their dashes, as parseCommandLine strips those before it looks here.
constexpr std::array qtFlags = {"reverse",     "sync",   "widgetcount",
                                "testability", "nograb", "dograb"};
// Prefixes with the value in the same argument. "style=" does not cover "stylesheet=x", whose
// sixth character is 's' and not '=', so both are listed.
constexpr std::array qtOptionsWithEquals = {"style=", "stylesheet=", "qmljsdebugger="};

// N is deduced, so one function serves tables of different lengths. Comparing through string_view
// compares the characters, not the pointers.
template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<const char*, N>& names) {
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// What follows the prefix is not looked at: "style=" with nothing behind it matches too.
template <std::size_t N>
bool startsWithOneOf(std::string_view name, const std::array<const char*, N>& prefixes) {
    for (const char* prefix : prefixes)
        if (name.starts_with(prefix))
            return true;
    return false;
}

// Starts from a fresh CommandLine, so whatever was parsed before the error (a path, a song, an
// action) is dropped.
CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::UsageError;
    result.error = std::move(message);
    return result;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" are operands too. The size test also guarantees that
        // arg[1] exists for the code below.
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
        // Help and version return at once: later arguments are not looked at and the checks after
        // the loop are skipped. An error further left still wins, since it has returned already.
        if (arg == "--help" || arg == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (arg == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        // Run means that no action was chosen yet, so giving the same option twice is refused like
        // giving two different ones.
        const bool action = arg == "--export" || arg == "--ports" || arg == "--port";
        if (action && result.action != CommandLine::Action::Run)
            return usageError("only one of '--export', '--ports' and '--port' may be given");
        if (arg == "--export") {
            // Both values must exist before i moves. With "--export a.mid" alone, i is 0 and the
            // size 2, so 0 + 2 >= 2 is an error; with "out.wav" added the size is 3 and both are
            // read. They are taken as they stand, even when they begin with a dash.
            if (i + 2 >= args.size())
                return usageError("option '--export' needs a song and an audio file");
            result.action = CommandLine::Action::Export;
            result.song = args[++i];
            result.audioFile = args[++i];
            continue;
        }
        if (arg == "--ports") {
            result.action = CommandLine::Action::Ports;
            continue;
        }
        // Takes just the port here. The song is an ordinary operand that lands in path, so it may
        // stand before or after this option; it is moved to song after the loop.
        if (arg == "--port") {
            if (++i == args.size())
                return usageError("option '--port' needs a port and a song");
            result.action = CommandLine::Action::PlayOnPort;
            result.port = args[i];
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
        // The "=" forms must be accepted here: the table of options with a value holds whole
        // names, so "style=fusion" would not be found there and would end as unknown.
        if (isOneOf(name, qtFlags) || startsWithOneOf(name, qtOptionsWithEquals))
            continue;
        // The value is skipped unread. Without this, "fusion" in "-style fusion" would become the
        // path to open.
        if (isOneOf(name, qtOptionsWithValue)) {
            if (++i == args.size())
                return usageError("option '" + arg + "' needs a value");
            continue;
        }
        return usageError("unknown option '" + arg + "'");
    }
    // Checked after the loop because --soundfont may come before --export.
    if (result.soundFont && result.action != CommandLine::Action::Export)
        return usageError("option '--soundfont' goes with '--export'");
    if (result.action == CommandLine::Action::Export && result.path)
        return usageError("too many arguments");
    if (result.action == CommandLine::Action::Ports && result.path)
        return usageError("too many arguments");
    // With "--port P a.mid" the loop leaves "a.mid" in path; it becomes the song, and path is
    // emptied so that it holds only what a window is to open.
    if (result.action == CommandLine::Action::PlayOnPort) {
        if (!result.path)
            return usageError("option '--port' needs a port and a song");
        result.song = *result.path;
        result.path.reset();
    }
    // runExportCommand dereferences formatFromName's result for this same name without a test, so
    // an Export must not leave here with an extension that has no format.
    if (result.action == CommandLine::Action::Export && !formatFromName(result.audioFile))
        return usageError("unknown audio file extension in '" + result.audioFile +
                          "' (.wav, .flac, .ogg, .oga, .opus)");
    return result;
}

// Returned as a string because it goes to two streams: out for --help, err after a usage error.
// The text is written by hand, so a change to the options or extensions accepted above has to be
// repeated here.
std::string usageText() {
    return "Usage: sonvero [OPTION]... [FILE | FOLDER]\n"
           "  or:  sonvero --export SONG.mid OUT.EXT [--soundfont FILE]\n"
           "  or:  sonvero --ports\n"
           "  or:  sonvero --port PORT SONG.mid\n"
           "Keep a collection of MIDI files in order and play them.\n"
           "\n"
           "With a MIDI file, the window opens on its folder, selects it and plays it;\n"
           "with a folder, the window opens on that folder. When Sonvero already runs,\n"
           "the running window takes the file or folder and comes to the front.\n"
           "Songs named .midi, .kar (karaoke) or .rmi (RIFF MIDI) play too, though the\n"
           "list shows only .mid files.\n"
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
           "      --ports         list the MIDI output ports (ALSA sequencer, JACK), one a\n"
           "                      line, as --port takes them\n"
           "      --port PORT SONG\n"
           "                      play SONG on the MIDI output port PORT (a synthesizer)\n"
           "                      without a window, until its end or Ctrl+C\n"
           "      --              end of options: the next argument is a file or folder\n"
           "\n"
           "Qt's own options (-platform, -style, -display, ...) are accepted as well.\n"
           "Exit status of --export: 0 written, 1 failed, 2 wrong usage or unknown extension.\n"
           "Exit status of --port: 0 played (or stopped by Ctrl+C), 1 unknown port or song\n"
           "that cannot be read, 2 wrong usage.\n";
}

// SONVERO_VERSION must expand to a string literal, as it is joined to its neighbours at compile
// time.
std::string versionLine() {
    return "Sonvero " SONVERO_VERSION "\n";
}

// Requested text goes to out and complaints to err, so the help can be piped while an error stays
// out of the program's regular output.
std::optional<int> answerCommandLine(const CommandLine& commandLine, std::ostream& out,
                                     std::ostream& err) {
    // There is no default label, so a compiler with switch warnings on can point out an Action
    // added without a case.
    switch (commandLine.action) {
    case CommandLine::Action::Run:
    case CommandLine::Action::Export:
    case CommandLine::Action::Ports:
    case CommandLine::Action::PlayOnPort:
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
    // Reached only by a value outside the enumerators; it counts as wrong usage.
    return 2;
}

} // namespace sonvero
