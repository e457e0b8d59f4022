// Cold "Open with": the program started with a song, from just before exec to the first loud
// block recorded from the private sound server's sink. Needs an X server and a private sound
// server: run it through open_with.sh, which starts both.
#include "monitor_recording.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sonvero::test::Clock;

// One organ chord held two seconds, at 96 ticks a quarter note and 120 beats a minute.
void writeChordSong(const std::string& path) {
    using namespace sonvero::test;
    Bytes track = ev(0, {0xC0, 19});
    for (std::uint8_t note : {60, 64, 67})
        append(track, ev(0, {0x90, note, 127}));
    append(track, join({ev(384, {0x80, 60, 0}), ev(0, {0x80, 64, 0}), ev(0, {0x80, 67, 0})}));
    writeSong(path, song(0, 96, {track}));
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Starts `program song` in a fresh home (no settings, no session bus) in its own process group;
// `started` is taken in the child just before exec.
pid_t launch(const std::string& program, const std::string& song, const std::string& home,
             Clock::time_point& started) {
    for (const char* folder : {"", "/.config", "/.local/share", "/.cache"})
        fs::create_directories(home + folder);
    std::vector<std::string> vars = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_DATA_HOME=" + home + "/.local/share",
        "XDG_CACHE_HOME=" + home + "/.cache",
        // The sound server's runtime folder and address, as a desktop session gives them.
        "XDG_RUNTIME_DIR=" + env("XDG_RUNTIME_DIR"),
        "PULSE_SERVER=" + env("PULSE_SERVER"),
        "ALSA_CONFIG_PATH=" + env("ALSA_CONFIG_PATH"),
        "DISPLAY=" + env("DISPLAY"),
        "QT_QPA_PLATFORM=xcb",
        "LANG=C.UTF-8",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus",
    };
    std::vector<char*> envp;
    for (std::string& entry : vars)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programArg = program;
    std::string songArg = song;
    char* argv[] = {programArg.data(), songArg.data(), nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setpgid(0, 0); // helpers it starts go with it
        const auto at = Clock::now().time_since_epoch().count();
        [[maybe_unused]] auto n = ::write(report[1], &at, sizeof at);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(report[1]);
    Clock::rep at = 0;
    if (pid > 0 && ::read(report[0], &at, sizeof at) == sizeof at)
        started = Clock::time_point(Clock::duration(at));
    ::close(report[0]);
    return pid;
}

// The resident memory of `pid` in MB, -1 when unknown.
double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

void end(pid_t pid) {
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Measured {
    std::string program;
    std::vector<double> delays, idleMb;
    int silent = 0;
};

void report(const Measured& m, int runs) {
    std::printf("%s\n  exec to first sound at the sink, %d runs: median %.1f ms, p90 %.1f ms, min "
                "%.1f ms, max %.1f ms%s\n",
                m.program.c_str(), runs, percentile(m.delays, 0.5), percentile(m.delays, 0.9),
                percentile(m.delays, 0.0), percentile(m.delays, 1.0),
                m.silent > 0 ? (", " + std::to_string(m.silent) + " runs silent").c_str() : "");
    if (!m.idleMb.empty())
        std::printf("  idle after the song (VmRSS, %zu runs): median %.1f MB, min %.1f MB, max "
                    "%.1f MB\n",
                    m.idleMb.size(), percentile(m.idleMb, 0.5), percentile(m.idleMb, 0.0),
                    percentile(m.idleMb, 1.0));
}

} // namespace

// open_with_bench RUNS WARMUP MEMORY_RUNS PROGRAM [PROGRAM...]: the programs by turns.
int main(int argc, char** argv) {
    if (argc < 5 || env("PULSE_SERVER").empty() || env("DISPLAY").empty()) {
        std::fprintf(stderr, "usage: open_with.sh BUILD_DIR [RUNS [WARMUP [MEMORY_RUNS]]] (starts "
                             "an X server and a sound server)\n");
        return 1;
    }
    const int runs = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    // The last runs also read the program's memory once the song is over and it is idle.
    const int memoryRuns = std::atoi(argv[3]);
    std::vector<Measured> measured;
    for (int i = 4; i < argc; ++i)
        measured.push_back({fs::absolute(argv[i]).string(), {}, {}, 0});
    const sonvero::test::TempFolder scratch("open-with");
    const std::string root = scratch.path();
    const std::string song = root + "/chord.mid";
    writeChordSong(song);

    sonvero::test::MonitorRecording recording;
    if (!recording.waitFlowing()) {
        std::fprintf(stderr, "open_with_bench: the sink's monitor cannot be recorded\n");
        return 1;
    }
    int launched = 0;
    for (int run = 0; run < warmup + runs; ++run) {
        for (Measured& m : measured) {
            const std::size_t before = recording.frames();
            Clock::time_point started = Clock::now();
            const pid_t pid =
                launch(m.program, song, root + "/home" + std::to_string(launched++), started);
            if (pid < 0)
                return 1;
            // The first loud block after the start, within five seconds.
            std::size_t loud = 0;
            std::vector<int> levels;
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                levels = recording.levels();
                loud = sonvero::test::firstLoud(levels, before);
            } while (loud >= levels.size() && Clock::now() < deadline);
            if (run >= warmup + runs - memoryRuns && loud < levels.size()) {
                std::this_thread::sleep_for(std::chrono::seconds(6)); // the song's end, then idle
                m.idleMb.push_back(residentMb(pid));
            }
            end(pid);
            if (run >= warmup) {
                if (loud < levels.size())
                    m.delays.push_back(
                        std::chrono::duration<double, std::milli>(recording.arrival(loud) - started)
                            .count());
                else
                    ++m.silent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the sink quiet again
        }
    }
    recording.stop();
    int silent = 0;
    for (const Measured& m : measured) {
        report(m, runs);
        silent += m.silent;
    }
    return silent > 0 ? 2 : 0;
}
