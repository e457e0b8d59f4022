/*
 * Starts the built program as a child process with --export and judges it from outside, by exit
 * code, error output and the file it leaves. The test first writes a MIDI file, a text file with a
 * MIDI name and a RIFF-wrapped song into the fixture's music folder. It then runs a table of cases
 * one after another, with the outputs going to the other folder. The closing folder listing covers
 * all the cases together, so a new case that writes a file must be added there too.
 */
#include "support/window/window_fixture.h"

#include <QProcess>

#include <algorithm>

namespace {

// Real folders in a temporary home, as the window's tests have them.
using ExportCommandTest = WindowFixture;

// The real program, without any display to reach.
struct ProgramRun {
    // Stays -1 when the program times out or crashes, which matches none of the codes 0, 1 and 2
    // that the cases expect.
    int exitCode = -1;
    std::string errors;
};

ProgramRun runProgram(const QStringList& args, const std::string& home) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, since an inherited choice such as offscreen would hide a program
    // that still needs a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home + "/config"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(SONVERO_PROGRAM), args);
    ProgramRun run;
    // Also false when the program could not be started. The second wait lets a killed child end
    // before the QProcess is destroyed.
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.errors = program.readAllStandardError().toStdString();
    return run;
}

TEST_F(ExportCommandTest, ExportsWithoutADisplayAndSaysWhyItCannot) {
    const std::string song = music + "/tune.mid";
    writeFile(song, tinyMidi());
    writeFile(music + "/text.mid", "not a song");
    // The same song wrapped as a RIFF "RMID" file, as some karaoke sites hand them out.
    const std::string smf = tinyMidi();
    // The data size is little-endian and leaves out the pad byte, while the outer size counts it.
    // A 35-byte song gives a data size of 35, one pad byte and an outer size of 8 + 4 + 35 + 1 =
    // 48.
    std::string riff = "RMIDdata";
    for (int shift : {0, 8, 16, 24})
        riff += static_cast<char>((smf.size() >> shift) & 0xFF);
    riff += smf + std::string(smf.size() % 2, '\0');
    std::string sizes;
    for (int shift : {0, 8, 16, 24})
        sizes += static_cast<char>((riff.size() >> shift) & 0xFF);
    writeFile(music + "/tune.rmi", "RIFF" + sizes + riff);
    const QString soundFont = QStringLiteral(SONVERO_TEST_SOUNDFONT);
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    const struct {
        const char* what;
        QStringList args;
        int exitCode;
        const char* written; // the file's first bytes, or null for none
        const char* says;
    } cases[] = {
        {"FLAC",
         {"--export", q(song), q(other + "/a.flac"), "--soundfont", soundFont},
         0,
         "fLaC",
         ""},
        {"WAV with the look-up", {"--export", q(song), q(other + "/b.wav")}, 0, "RIFF", ""},
        {"Ogg",
         {"--export", q(song), q(other + "/c.ogg"), "--soundfont", soundFont},
         0,
         "OggS",
         ""},
        {"RIFF RMID song",
         {"--export", q(music + "/tune.rmi"), q(other + "/h.wav")},
         0,
         "RIFF",
         ""},
        {"unknown extension",
         {"--export", q(song), q(other + "/d.mp3")},
         2,
         nullptr,
         "unknown audio file extension"},
        {"not a song",
         {"--export", q(music + "/text.mid"), q(other + "/e.flac")},
         1,
         nullptr,
         "is not a MIDI file that can be played"},
        {"no SoundFont",
         {"--export", q(song), q(other + "/f.flac"), "--soundfont", q(root)},
         1,
         nullptr,
         "No SoundFont could be loaded."},
        {"no such folder",
         {"--export", q(song), q(other + "/none/g.flac")},
         1,
         nullptr,
         "Invalid filename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(c.args, root);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        // An empty text is found at position 0, so the successful cases accept any error output.
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        // Every case keeps the order option, song, output, so index 2 is the output path.
        const std::string out = c.args[2].toStdString();
        if (c.written) {
            EXPECT_EQ(head(out, 4), c.written);
        } else {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
    // Only what was written: no temporary file left beside them.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(other))
        left.push_back(entry.path().filename().string());
    // A directory iterator gives no particular order, so the names are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.flac", "b.wav", "c.ogg", "h.wav"}));
}

} // namespace
