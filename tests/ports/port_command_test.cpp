/*
 * Runs the built program as a child process against a recording MIDI port and checks what a user
 * would notice: exit code, error text, and the messages that arrive with their times. Each test
 * writes its songs to a temporary folder, starts the program there, waits for it to end and then
 * reads its output files or the recorder. The recorder is shared by all runs within a test, so it
 * is cleared wherever a run's messages are counted on their own.
 */
#include "port_support.h"
#include "support/temp_folder.h"

#include <fstream>
#include <sstream>

using namespace sonvero::test;

namespace {

// The real program, run with `args`; its standard output and error go to files.
class Program {
  public:
    // `args` is taken by value because argv needs writable strings that stay put until the spawn
    // returns. The program's path goes in first, as argv[0], before any pointer is taken, since
    // inserting later could move the strings.
    Program(const TempFolder& folder, std::vector<std::string> args)
        : out_(folder / "out.txt"), err_(folder / "err.txt") {
        args.insert(args.begin(), SONVERO_PROGRAM);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens these files as its descriptors 1 and 2. O_TRUNC matters because several
        // runs share one folder, and a shorter output would otherwise keep the tail of the last
        // one.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // posix_spawn returns an error number rather than setting errno, so anything but 0 means
        // there is no child.
        if (posix_spawn(&pid_, SONVERO_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        // A child whose exit code is set has already been reaped and its id may belong to another
        // process, so only one still unreaped is killed. The waitpid after the kill keeps it from
        // staying a zombie.
        if (pid_ > 0 && !exitCode_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int number) { ::kill(pid_, number); }
    // The exit code once it ended within `bound`; nullopt when it did not (or was killed).
    std::optional<int> wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        waitFor(
            [&] {
                int status = 0;
                // With WNOHANG, waitpid returns 0 while the child still runs, which counts as not
                // yet.
                if (::waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                // A child ended by a signal has no exit status and is stored as -1, which also
                // tells the destructor that it was reaped.
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            bound, std::chrono::milliseconds(10));
        return exitCode_;
    }
    // Reads the file afresh on each call, so the text is complete only once wait() has seen the
    // program end.
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }

  private:
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

using PortCommand = JackTest;

TEST_F(PortCommand, ListsTheRecordersPortOneALine) {
    TempFolder folder("ports");
    Program program(folder, {"--ports"});
    ASSERT_EQ(program.wait(), 0) << program.err();
    std::istringstream lines(program.out());
    std::vector<std::string> ports;
    for (std::string line; std::getline(lines, line);)
        ports.push_back(line);
    EXPECT_NE(std::find(ports.begin(), ports.end(), recorder_.portName()), ports.end())
        << program.out();
    // The program lists no port of its own.
    for (const auto& port : ports)
        EXPECT_EQ(port.rfind("Sonvero", 0), std::string::npos) << port;
}

TEST_F(PortCommand, RefusesAnUnknownPortOrASongThatCannotBeRead) {
    TempFolder folder("refused");
    ASSERT_TRUE(writeSong(folder / "song.mid", song(0, 480, {note(0, 480)})));
    ASSERT_TRUE(writeSong(folder / "bad.mid", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'}));
    const struct {
        std::string port;
        std::string song;
        std::string message;
    } cases[] = {
        {"nowhere:in", folder / "song.mid", "no MIDI output port 'nowhere:in'"},
        {recorder_.portName(), folder / "bad.mid", "bad.mid: not a MIDI file that can be read"},
        {recorder_.portName(), folder / "absent.mid", "absent.mid: not a MIDI file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port + " " + c.song);
        Program program(folder, {"--port", c.port, c.song});
        EXPECT_EQ(program.wait(), 1);
        EXPECT_NE(program.err().find(c.message), std::string::npos) << program.err();
    }
    // One check after the loop covers all three runs, as nothing clears the recorder between them.
    // Two of them name its real port, so a bad song must be refused before anything is sent.
    EXPECT_EQ(recorder_.count(), 0u);
}

struct Expected {
    double ms; // after the song's first message
    Bytes bytes;
};

// The length 301 takes two bytes in the file: 301 = 2 * 128 + 45, so 0x82 (2 with the continuation
// bit) and then 0x2D. The data wraps at 128 because a byte inside a sysex must stay below 0x80.
Bytes longSysex() {
    Bytes out = {0xF0, 0x82, 0x2D, 0x7D}; // 301 bytes after F0: 0x7D, 299 data, F7
    for (int i = 0; i < 299; ++i)
        out.push_back(static_cast<std::uint8_t>(i % 128));
    out.push_back(0xF7);
    return out;
}

Bytes sent(const Bytes& fileSysex) {
    // The message as it goes out: F0, then the bytes after the length.
    Bytes out = {0xF0};
    std::size_t at = 1;
    // A length byte with the high bit set is followed by another. For longSysex() this stops at
    // index 2, the 0x2D, and copying starts at index 3; a one-byte length stops at index 1.
    while (fileSysex[at] & 0x80)
        ++at;
    out.insert(out.end(), fileSysex.begin() + static_cast<long>(at) + 1, fileSysex.end());
    return out;
}

TEST_F(PortCommand, PlaysEachSongInOrderAndTimeAndLeavesNothingSounding) {
    TempFolder folder("songs");
    const Bytes gsReset = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const Bytes sysexTrack = join({vlq(0), gsReset, vlq(240), longSysex(), note(0, 480)});
    // Expected times follow from 480 ticks a quarter. In the first song 480 ticks last 500 ms,
    // then 250 ms at the second tempo; at the third, the 240-tick gap is 500 ms, so the last note
    // starts at 1250 and ends at 1750. `gmOnFirst` is false only for the song that brings its own
    // reset.
    const struct {
        const char* name;
        Bytes file;
        bool gmOnFirst;
        std::vector<Expected> expected;
        std::vector<int> channels;
    } cases[] = {
        {"tempo changes",
         song(0, 480,
              {join({tempo(0, 500000), ev(0, {0xC0, 5}), note(0, 480, 0, 60, 100), tempo(0, 250000),
                     note(0, 480, 0, 62, 90), tempo(0, 1000000), note(240, 240, 1, 64, 80)})}),
         true,
         {{0, {0xC0, 5}},
          {0, {0x90, 60, 100}},
          {500, {0x80, 60, 0}},
          {500, {0x90, 62, 90}},
          {750, {0x80, 62, 0}},
          {1250, {0x91, 64, 80}},
          {1750, {0x81, 64, 0}}},
         {0, 1}},
        {"sysex passed whole, the song's own reset kept",
         song(0, 480, {sysexTrack}),
         false,
         {{0, sent(gsReset)},
          {250, sent(longSysex())},
          {250, {0x90, 60, 100}},
          {750, {0x80, 60, 0}}},
         {0}},
        {"running status",
         song(0, 480,
              {join({ev(0, {0x92, 60, 100}), ev(120, {62, 100}), ev(120, {64, 100}),
                     ev(240, {60, 0}), ev(0, {62, 0}), ev(0, {64, 0}), ev(0, {0xB2, 7, 90}),
                     ev(240, {11, 80})})}),
         true,
         {{0, {0x92, 60, 100}},
          {125, {0x92, 62, 100}},
          {250, {0x92, 64, 100}},
          {500, {0x92, 60, 0}},
          {500, {0x92, 62, 0}},
          {500, {0x92, 64, 0}},
          {500, {0xB2, 7, 90}},
          {750, {0xB2, 11, 80}}},
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.clear();
        ASSERT_TRUE(writeSong(folder / "song.mid", c.file));
        Program program(folder, {"--port", recorder_.portName(), folder / "song.mid"});
        ASSERT_EQ(program.wait(), 0) << program.err();
        // Two more messages are expected for each channel the song used. For the first song that
        // makes 7 + 4 + 1 = 12 with the leading reset.
        const std::size_t silencing = 2 * c.channels.size();
        const Recorded got = settled(c.expected.size() + silencing + (c.gmOnFirst ? 1 : 0));
        ASSERT_EQ(got.size(), c.expected.size() + silencing + (c.gmOnFirst ? 1 : 0));
        std::size_t at = 0;
        if (c.gmOnFirst) {
            EXPECT_EQ(got[at++].bytes, gmOn);
        }
        // Times count from the song's own first message, after any reset, so the program's
        // start-up does not enter into them.
        const std::int64_t start = got[at].ns;
        for (const auto& e : c.expected) {
            SCOPED_TRACE(at);
            EXPECT_EQ(got[at].bytes, e.bytes);
            // Generous: the bench holds the real goals; this catches wrong tempo maths.
            EXPECT_NEAR(double(got[at].ns - start) / 1e6, e.ms, 25.0);
            ++at;
        }
        EXPECT_TRUE(hanging(got).empty());
        for (const int channel : c.channels)
            EXPECT_GE(silencedAt(got, channel), 0) << "channel " << channel;
    }
}

TEST_F(PortCommand, InterruptedOrTerminatedLeavesNothingSoundingAndExitsZero) {
    TempFolder folder("stopped");
    // Two chords held for a minute.
    ASSERT_TRUE(writeSong(
        folder / "long.mid",
        song(0, 480,
             {join({ev(0, {0x90, 60, 100}), ev(0, {0x90, 64, 100}), ev(0, {0x93, 67, 100}),
                    ev(0, {0xB3, 64, 127}), ev(115200, {0x80, 60, 0}), ev(0, {0x80, 64, 0}),
                    ev(0, {0x83, 67, 0})})})));
    // The held notes outlast the waits below, so the program can only end in time because of the
    // signal.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        recorder_.clear();
        Program program(folder, {"--port", recorder_.portName(), folder / "long.mid"});
        // The five are the reset, three note-ons and the pedal, so the signal comes when
        // everything is sounding.
        ASSERT_TRUE(waitFor([&] { return recorder_.count() >= 5; }, std::chrono::seconds(20)));
        EXPECT_FALSE(hanging(recorder_.messages()).empty());
        program.signal(signal);
        EXPECT_EQ(program.wait(), 0) << program.err();
        // After those five come three note-offs for the held notes and two silencing messages for
        // each of the two channels.
        const Recorded got = settled(5 + 3 + 4);
        EXPECT_TRUE(hanging(got).empty());
        EXPECT_GE(silencedAt(got, 0), 0);
        EXPECT_GE(silencedAt(got, 3), 0);
    }
}

} // namespace
