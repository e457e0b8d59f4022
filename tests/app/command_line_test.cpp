/*
 * Checks how the program's arguments become an action, how that action is answered on the two
 * output streams, and how a path or file URI given from outside is classed before it is opened.
 * Most tests are tables run in a loop, with the input as trace so that a failing row can be found.
 * The openTarget tests work on real files made by a fixture, and the last test starts the built
 * program itself.
 */
#include "app/command_line.h"
#include "files/paths.h"
#include "support/temp_folder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

using Action = CommandLine::Action;

// Help and version win over what stands around them: "--version --bogus" is no error. After "--"
// an argument is a path whatever it looks like, so "--help" can be a file name, and a lone "-" or
// an empty argument is a path too. A Qt option takes its value with it: of "-platform offscreen
// song.mid" only song.mid is left as the path, while "-style=fusion" carries its value in the same
// argument.
TEST(CommandLineParse, Table) {
    const struct {
        std::vector<std::string> args;
        Action action;
        std::optional<std::string> path;
        std::string error;
    } cases[] = {
        {{}, Action::Run, std::nullopt, ""},
        {{"song.mid"}, Action::Run, "song.mid", ""},
        {{"/music/"}, Action::Run, "/music/", ""},
        {{"\xe9t\xe9.mid"}, Action::Run, "\xe9t\xe9.mid", ""}, // Latin-1 bytes stay as they are
        {{"--help"}, Action::Help, std::nullopt, ""},
        {{"-h"}, Action::Help, std::nullopt, ""},
        {{"song.mid", "--version"}, Action::Version, std::nullopt, ""},
        {{"--version", "--bogus"}, Action::Version, std::nullopt, ""},
        {{"--", "--help"}, Action::Run, "--help", ""},
        {{"--", "-x.mid"}, Action::Run, "-x.mid", ""},
        {{"-"}, Action::Run, "-", ""},
        {{""}, Action::Run, "", ""},
        {{"--bogus"}, Action::UsageError, std::nullopt, "unknown option '--bogus'"},
        {{"-v"}, Action::UsageError, std::nullopt, "unknown option '-v'"},
        {{"a.mid", "b.mid"}, Action::UsageError, std::nullopt, "too many arguments"},
        {{"--", "a.mid", "b.mid"}, Action::UsageError, std::nullopt, "too many arguments"},
        // Qt's own options go to QApplication, with their values.
        {{"-platform", "offscreen", "song.mid"}, Action::Run, "song.mid", ""},
        {{"--platform", "offscreen"}, Action::Run, std::nullopt, ""},
        {{"-style=fusion", "-reverse", "dir"}, Action::Run, "dir", ""},
        {{"-session", "1234abcd", "dir"}, Action::Run, "dir", ""},
        {{"-display", ":1"}, Action::Run, std::nullopt, ""},
        {{"-platform"}, Action::UsageError, std::nullopt, "option '-platform' needs a value"},
        {{"--export", "a.mid", "a.flac"}, Action::Export, std::nullopt, ""},
        {{"--export", "a.mid", "A.WAV", "--soundfont", "x.sf2"}, Action::Export, std::nullopt, ""},
        {{"--soundfont", "x.sf2", "--export", "a.mid", "a.opus"}, Action::Export, std::nullopt, ""},
        {{"--export", "a.mid"},
         Action::UsageError,
         std::nullopt,
         "option '--export' needs a song and an audio file"},
        {{"--export", "a.mid", "a.mp3"},
         Action::UsageError,
         std::nullopt,
         "unknown audio file extension in 'a.mp3' (.wav, .flac, .ogg, .oga, .opus)"},
        {{"--soundfont", "x.sf2"},
         Action::UsageError,
         std::nullopt,
         "option '--soundfont' goes with '--export'"},
        {{"b.mid", "--export", "a.mid", "a.ogg"},
         Action::UsageError,
         std::nullopt,
         "too many arguments"},
        {{"--ports"}, Action::Ports, std::nullopt, ""},
        {{"--ports", "a.mid"}, Action::UsageError, std::nullopt, "too many arguments"},
        {{"--port", "synth:in", "a.mid"}, Action::PlayOnPort, std::nullopt, ""},
        {{"a.mid", "--port", "synth:in"}, Action::PlayOnPort, std::nullopt, ""},
        {{"--port", "synth:in"},
         Action::UsageError,
         std::nullopt,
         "option '--port' needs a port and a song"},
        {{"--port"}, Action::UsageError, std::nullopt, "option '--port' needs a port and a song"},
        {{"--port", "synth:in", "a.mid", "b.mid"},
         Action::UsageError,
         std::nullopt,
         "too many arguments"},
        {{"--ports", "--port", "synth:in", "a.mid"},
         Action::UsageError,
         std::nullopt,
         "only one of '--export', '--ports' and '--port' may be given"},
        {{"--export", "a.mid", "a.ogg", "--ports"},
         Action::UsageError,
         std::nullopt,
         "only one of '--export', '--ports' and '--port' may be given"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The brackets make empty arguments visible: one empty argument shows as "[]", no argument
        // as nothing.
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const CommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action, c.action);
        // The path column counts for Run rows only; elsewhere its nullopt is just a filler.
        if (c.action == Action::Run) {
            EXPECT_EQ(parsed.path, c.path);
        }
        // Both PlayOnPort rows name the same port and song, once with the song before the option
        // and once after, so fixed values serve for both. A new row has to use these names too.
        // The song must not turn up in path as well.
        if (c.action == Action::PlayOnPort) {
            EXPECT_EQ(parsed.port, "synth:in");
            EXPECT_EQ(parsed.song, "a.mid");
            EXPECT_FALSE(parsed.path);
        }
        // Checked for every row, so an accepted command line must leave the error empty.
        EXPECT_EQ(parsed.error, c.error);
    }
}

// A code means the program ends with it: 0 after help or version, 2 after a usage error. nullopt
// means nothing was answered and the program goes on to run.
TEST(CommandLineAnswer, HelpAndVersionOnStdoutErrorsOnStderr) {
    const struct {
        std::vector<std::string> args;
        std::optional<int> code;
        std::string out;
        std::string errStart;
    } cases[] = {
        {{"--version"}, 0, "Sonvero " SONVERO_VERSION "\n", ""},
        {{"--help"}, 0, usageText(), ""},
        {{"--nope"}, 2, "", "sonvero: unknown option '--nope'\nUsage: sonvero"},
        {{"song.mid"}, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(answerCommandLine(parseCommandLine(c.args), out, err), c.code) << c.args[0];
        EXPECT_EQ(out.str(), c.out);
        // Only as many characters as errStart has are compared, so the usage text after "Usage:
        // sonvero" can change without touching this table.
        EXPECT_EQ(err.str().substr(0, c.errStart.size()), c.errStart);
    }
    EXPECT_NE(usageText().find("Usage: sonvero [OPTION]... [FILE | FOLDER]"), std::string::npos);
    // Every extension --export takes is named.
    for (const char* extension : {".wav", ".flac", ".ogg", ".oga", ".opus"})
        EXPECT_NE(usageText().find(extension), std::string::npos) << extension;
    // So are the port options, in --help and in the man page.
    std::ifstream manPage(SONVERO_MAN_PAGE);
    // The whole page is read into one string for the searches below. If it could not be opened the
    // string stays empty and they fail.
    std::stringstream man;
    man << manPage.rdbuf();
    for (const char* option : {"--ports", "--port PORT SONG"})
        EXPECT_NE(usageText().find(option), std::string::npos) << option;
    // These are pieces of the page's roff source, where a hyphen is written as \-, with the
    // backslash doubled again for C++.
    for (const char* option : {".B \\-\\-ports", ".BI \\-\\-port \" PORT SONG\"", ".B sortie"})
        EXPECT_NE(man.str().find(option), std::string::npos) << option;
}

// Escaping works on bytes, not characters: an accent in Latin-1 becomes %E9, the same one in UTF-8
// %C3%A9, and each comes back as it was. '%', '#' and '?' must be escaped, or the URI would be
// read as an escape, a fragment or a query.
TEST(CommandLineUri, RawBytesSurviveTheRoundTrip) {
    const struct {
        std::string path;
        std::string uri;
    } cases[] = {
        {"/music/song.mid", "file:///music/song.mid"},
        {"/", "file:///"},
        {"/my songs/100%.mid", "file:///my%20songs/100%25.mid"},
        {"/\xe9t\xe9/\xc3\xa9.mid", "file:///%E9t%E9/%C3%A9.mid"},
        {"/a#b?c.mid", "file:///a%23b%3Fc.mid"},
        {"/\x01\xff", "file:///%01%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileUri(c.path), c.uri);
        EXPECT_EQ(pathFromFileUri(c.uri), c.path) << c.uri;
    }
    // URIs that are only read, never written by fileUri. The scheme may be in capitals, escapes in
    // small letters, and "localhost" counts as no host. Refused are a broken or cut escape (%zz,
    // %4), %00, since a path cannot hold a null byte, another host or scheme, a query, and a bare
    // path.
    const struct {
        const char* uri;
        std::optional<std::string> path;
    } parsed[] = {
        {"file://localhost/x.mid", "/x.mid"},
        {"FILE:///x%2fy", "/x/y"},
        {"file:///x%zz", std::nullopt},
        {"file:///x%4", std::nullopt},
        {"file:///x%00y", std::nullopt},
        {"file://otherhost/x.mid", std::nullopt},
        {"http://example.org/x.mid", std::nullopt},
        {"file:///x.mid?query", std::nullopt},
        {"file:", std::nullopt},
        {"/x.mid", std::nullopt},
    };
    for (const auto& c : parsed)
        EXPECT_EQ(pathFromFileUri(c.uri), c.path) << c.uri;
}

// The join is purely textual: "..", and a slash at the end, stay as typed, and the root folder
// adds no second slash. An absolute path ignores the folder.
TEST(CommandLinePath, RelativePathsJoinTheCurrentFolder) {
    EXPECT_EQ(absolutePath("song.mid", "/music"), "/music/song.mid");
    EXPECT_EQ(absolutePath("song.mid", "/"), "/song.mid");
    EXPECT_EQ(absolutePath("../x/", "/music"), "/music/../x/");
    EXPECT_EQ(absolutePath("/abs.mid", "/music"), "/abs.mid");
}

// Only names the song list shows are taken for songs that an open from outside will play.
TEST(CommandLinePath, NamesASongByItsNameAlone) {
    // The text after the last slash decides, in any letter case, and the path need not exist. A
    // slash at the end leaves no name, a leading dot makes the name hidden, and "mid" without a
    // dot is no extension. The bytes need not be valid UTF-8.
    const struct {
        const char* path;
        bool song;
    } cases[] = {
        {"/music/song.mid", true},
        {"/music/SONG.MiD", true},
        {"song.mid", true},
        {"/m/\xe9t\xe9.mid", true},
        {"/music/.hidden.mid", false},
        {"/music/.mid", false},
        {"/music/song.mid/", false},
        {"/music/song.midi", false},
        {"/music/song.kar", false},
        {"/music", false},
        {"", false},
        {"/music/mid", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesASong(c.path), c.song) << c.path;
}

// Songs under the other names MIDI files go by: played when opened, never listed.
TEST(CommandLinePath, NamesAnOtherSongByItsNameAlone) {
    // The same rules for .kar, .midi and .rmi. "song.mid" is refused here and taken by namesASong,
    // while "song.kar" and "song.midi" go the other way, so callers can tell the two groups apart.
    const struct {
        const char* path;
        bool song;
    } cases[] = {
        {"/music/song.kar", true},
        {"/music/SONG.KAR", true},
        {"song.midi", true},
        {"/m/x.MIDI", true},
        {"/m/x.rmi", true},
        {"/m/x.Rmi", true},
        {"/music/song.mid", false},
        {"/music/.hidden.kar", false},
        {"/music/.kar", false},
        {"/music/song.kar/", false},
        {"/music/song.rmid", false},
        {"/music/kar", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesAnOtherSong(c.path), c.song) << c.path;
}

// Gives each test a folder tree of its own under a temporary folder, with root holding its path.
class OpenTargetTest : public ::testing::Test {
  protected:
    // The files hold just four bytes, enough for them to exist and be readable. locked.mid loses
    // all its permissions. pipe.mid has a song's name but is a named pipe; a plain open for
    // reading would wait there for a writer, and the test would hang.
    void SetUp() override {
        root = temp.path();
        fs::create_directories(root + "/music/sub");
        std::ofstream(root + "/music/song.mid") << "MThd";
        std::ofstream(root + "/music/\xe9t\xe9.mid") << "MThd";
        std::ofstream(root + "/music/locked.mid") << "MThd";
        // One file for each of the other song extensions, in mixed letter case, and one that is no
        // song by its name.
        for (const char* name : {"karaoke.KAR", "long.midi", "riff.rmi", "notes.txt"})
            std::ofstream(root + "/music/" + name) << "MThd";
        ::chmod((root + "/music/locked.mid").c_str(), 0);
        ::mkfifo((root + "/music/pipe.mid").c_str(), 0600);
    }
    sonvero::test::TempFolder temp{"target"};
    std::string root;
};

// A missing name in an existing folder gives code 2; a missing folder, or a file used as a folder
// by a slash at its end, gives 3. For files the folder comes back with ".." worked out:
// "/sub/../song.mid" gives the music folder itself. notes.txt is a File all the same, so the kind
// alone does not say that the name is a song's.
TEST_F(OpenTargetTest, Table) {
    using Kind = OpenTarget::Kind;
    const std::string music = root + "/music";
    const struct {
        std::string path;
        Kind kind;
        std::string folder, name;
        int ioCode;
    } cases[] = {
        {music, Kind::Folder, "", "", 0},
        {music + "/sub/", Kind::Folder, "", "", 0},
        {music + "/sub/..", Kind::Folder, "", "", 0},
        {music + "/song.mid", Kind::File, music, "song.mid", 0},
        {music + "/sub/../song.mid", Kind::File, music, "song.mid", 0},
        {music + "/\xe9t\xe9.mid", Kind::File, music, "\xe9t\xe9.mid", 0},
        {music + "/karaoke.KAR", Kind::OtherSong, music, "karaoke.KAR", 0},
        {music + "/long.midi", Kind::OtherSong, music, "long.midi", 0},
        {music + "/sub/../riff.rmi", Kind::OtherSong, music, "riff.rmi", 0},
        {music + "/notes.txt", Kind::File, music, "notes.txt", 0},
        {music + "/missing.kar", Kind::Failed, "", "", 2},
        {music + "/pipe.mid", Kind::NotMidi, "", "", 0},
        {music + "/missing.mid", Kind::Failed, "", "", 2},
        {music + "/nowhere/x.mid", Kind::Failed, "", "", 3},
        {music + "/song.mid/", Kind::Failed, "", "", 3},
        {"", Kind::Failed, "", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const OpenTarget target = openTarget(c.path);
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_EQ(target.folder, c.folder);
        EXPECT_EQ(target.name, c.name);
        EXPECT_EQ(target.ioCode, c.ioCode);
    }
    // For a folder, folder and name stay empty and the result is in path, also with ".." worked
    // out.
    EXPECT_EQ(openTarget(music + "/sub/..").path, music);

    // A file that cannot be read: only where permissions hold (not for root).
    const OpenTarget locked = openTarget(music + "/locked.mid");
    if (::geteuid() != 0) {
        EXPECT_EQ(locked.kind, Kind::Failed);
        // The code that cannotOpenText puts into words as "access denied".
        EXPECT_EQ(locked.ioCode, 5);
    }
}

// The first argument picks French. Codes 2, 3 and 5 have words of their own; another one, such as
// 40, is shown as its number.
TEST(CommandLineTexts, BothLanguages) {
    EXPECT_EQ(cannotOpenText(false, "/m/x.mid", 2), "Cannot open /m/x.mid: no such file or folder");
    EXPECT_EQ(cannotOpenText(true, "/m/x.mid", 3),
              "Impossible d'ouvrir /m/x.mid : fichier ou dossier introuvable");
    EXPECT_EQ(cannotOpenText(false, "/m", 5), "Cannot open /m: access denied");
    // The accents are UTF-8 bytes. A hex escape takes in every hex digit after it, so an 's' may
    // follow directly, but a letter from a to f would need the literal split.
    EXPECT_EQ(cannotOpenText(true, "/m", 5), "Impossible d'ouvrir /m : acc\xc3\xa8s refus\xc3\xa9");
    EXPECT_EQ(cannotOpenText(false, "/m", 40), "Cannot open /m: I/O error 40");
    EXPECT_EQ(notListedText(false, "/m/a.kar"),
              "/m/a.kar is not a MIDI file (*.mid, *.midi, *.kar, *.rmi)");
    EXPECT_EQ(notListedText(true, "/m/a.kar"),
              "/m/a.kar n'est pas un fichier MIDI (*.mid, *.midi, *.kar, *.rmi)");
}

// The real program answers its options without a display, before any window or bus.
TEST(ProgramCommandLine, AnswersWithoutADisplay) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out;
        const char* errStart;
    };
    const Case cases[] = {
        {{"--version"}, 0, "Sonvero " SONVERO_VERSION "\n", ""},
        {{"--help"}, 0, "Usage: sonvero", ""},
        {{"--bogus"}, 2, "", "sonvero: unknown option '--bogus'\nUsage: sonvero"},
    };
    for (const Case& c : cases) {
        QProcess program;
        // The rest of the environment is kept, but both display variables go and the platform is
        // forced to xcb. A program that made its QApplication before answering would then fail to
        // start up, and the exit code would show it; a platform such as offscreen, inherited from
        // the test run, would hide that.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        // Only the first argument is passed on, so a row here can test just one.
        program.start(QStringLiteral(SONVERO_PROGRAM), {QString::fromStdString(c.args[0])});
        // An ASSERT, because the exit code means nothing until the program has started and ended;
        // the wait is up to a minute.
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), c.code) << c.args[0];
        // Beginnings only: the whole help text is compared in the in-process test above.
        EXPECT_TRUE(program.readAllStandardOutput().toStdString().starts_with(c.out));
        EXPECT_TRUE(program.readAllStandardError().toStdString().starts_with(c.errStart));
    }
}

} // namespace
