// The details of a 250 MB song: time from asking (a SongLengths request, as the player makes on
// a selection) to having them (its answer, the details then known), the song in the page cache,
// and the process's peak memory before and after.
//
// Usage: details_bench [RUNS]            writes the song under /tmp, measures, removes it
//        details_bench --measure SONG    one measure in this process (run by the above)
//        details_bench --bare SONG       the pass without the details, for comparison
//        details_bench --write FOLDER    writes the song only

#include "playback/song/midi_file.h"
#include "playback/song/song_cursor.h"
#include "playback/song/song_details.h"
#include "playback/song/song_lengths.h"
#include "playback/song/song_summaries.h"
#include "support/bench_figures.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using sonvero::test::runChild;

using Clock = std::chrono::steady_clock;

// The 250 MB song of the dense song bench: 16 tracks of eight-key chords every 3 ticks, 763 s.
constexpr int tracks = 16;
constexpr double seconds = 763;
constexpr int chord = 8;
constexpr std::uint32_t step = 3;

// The CPU time this process has used, in ms: what a shared machine's load does not stretch.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "details_bench: %s\n", what);
    std::exit(1);
}

// Reads the file through once so that it is in the page cache (read(), not mapped: no memory
// of this process's is counted for it).
void warm(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("the song cannot be opened");
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

int measure(const std::string& path) {
    warm(path);
    const long hwmBefore = statusKb("VmHWM:");
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<double> length;
    Clock::time_point start;
    Clock::time_point end;
    const double cpuBefore = cpuMs();
    {
        sonvero::SongLengths lengths([&](std::uint64_t, std::optional<double> answer) {
            std::lock_guard lock(mutex);
            end = Clock::now();
            length = answer;
            done = true;
            answered.notify_all();
        });
        start = Clock::now();
        lengths.request(path);
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, std::chrono::minutes(2), [&] { return done; }))
            fail("no answer within two minutes");
    }
    const auto summary = sonvero::songSummaries().known(path);
    if (!length || !summary || !summary->details)
        fail("the song has no details");
    const auto& details = *summary->details;
    std::printf("  details in %7.1f ms (CPU %7.1f ms): %.2f s, %llu notes, %d tracks, tempo %.0f "
                "BPM; VmHWM %.1f MB before, %.1f MB after\n",
                std::chrono::duration<double, std::milli>(end - start).count(), cpuMs() - cpuBefore,
                details.seconds, static_cast<unsigned long long>(details.notes), details.tracks,
                details.firstBpm, static_cast<double>(hwmBefore) / 1024,
                static_cast<double>(statusKb("VmHWM:")) / 1024);
    return 0;
}

// For comparison: the same pass with the preset tracker alone, as the length was read before
// the details joined it.
int measureBare(const std::string& path) {
    warm(path);
    const long hwmBefore = statusKb("VmHWM:");
    const auto start = Clock::now();
    const double cpuBefore = cpuMs();
    const auto file = sonvero::SongFile::open(path);
    if (file == nullptr)
        fail("the song cannot be opened");
    std::optional<sonvero::SongLayout> layout;
    double seconds = 0;
    sonvero::PresetTracker presets;
    const bool read = sonvero::guardedRead(*file, [&] {
        layout = sonvero::readLayout(file->bytes());
        if (!layout)
            return;
        sonvero::SongCursor cursor(*file, *layout);
        cursor.rewind();
        sonvero::SongEvent event;
        while (cursor.next(event)) {
            seconds = event.seconds;
            if (event.kind == sonvero::EventKind::Channel)
                presets.channelMessage(event.status, event.data1, event.data2);
        }
    });
    if (!read || !layout)
        fail("the song could not be read");
    std::printf("  bare pass in %6.1f ms (CPU %7.1f ms): %.2f s; VmHWM %.1f MB before, %.1f MB "
                "after\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                cpuMs() - cpuBefore, seconds, static_cast<double>(hwmBefore) / 1024,
                static_cast<double>(statusKb("VmHWM:")) / 1024);
    return 0;
}

int write(const std::string& path) {
    const auto bytes = sonvero::test::denseSong(tracks, seconds, chord, step);
    return sonvero::test::writeSong(path, bytes) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--bare") == 0)
        return measureBare(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
        return write(std::string(argv[2]) + "/dense250mb.mid");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    sonvero::test::TempFolder folder("details-bench");
    const std::string song = folder / "dense250mb.mid";
    // Written by a child: the song's bytes in memory would count in this process's peak.
    if (!runChild({"--write", folder.path()}))
        fail("the song could not be written");
    std::printf("details of a 250 MB song (%s), each run a fresh process:\n", song.c_str());
    // By turns, so that both see the same load.
    for (int run = 0; run < runs; ++run)
        if (!runChild({"--measure", song}) || !runChild({"--bare", song}))
            fail("a measure failed");
    return 0;
}
