// Start-up time and idle memory of the program against a bare Qt window, on a running X server
// (run.sh starts Xvfb). Time runs from just before exec to the X server's MapNotify and first
// Expose of the program's top-level window; both programs are measured by the same rule.
#include "support/song_writer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* soundFontFolder = "/usr/share/sounds/sf2";

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double ms(std::int64_t ns) {
    return double(ns) / 1e6;
}

// Time on the CPU, from the scheduler's figures: the main thread's, or all threads' summed.
std::int64_t cpuNs(pid_t pid, bool allThreads) {
    auto read = [](const fs::path& file) {
        std::ifstream stat(file);
        std::int64_t onCpu = 0;
        stat >> onCpu;
        return onCpu;
    };
    const fs::path process = "/proc/" + std::to_string(pid);
    if (!allThreads)
        return read(process / "schedstat");
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error))
        total += read(task.path() / "schedstat");
    return total;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "startup_bench: %s\n", message.c_str());
    std::exit(1);
}

std::string makeTempFolder(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        fail("mkdtemp: " + std::string(std::strerror(errno)));
    return pattern;
}

// A format-0 Standard MIDI File of `track` (its end-of-track event added), 96 ticks a beat.
void writeTrack(const fs::path& path, const std::vector<unsigned char>& track) {
    sonvero::test::writeSong(path.string(), sonvero::test::song(0, 96, {track}));
}

// A C major scale, so the folder holds real songs.
void writeSong(const fs::path& path, int transpose) {
    std::vector<unsigned char> track;
    for (int step : {0, 2, 4, 5, 7, 9, 11, 12}) {
        const auto note = static_cast<unsigned char>(60 + step + transpose);
        for (unsigned char byte : {0x00, 0x90, int(note), 0x60, 0x60, 0x80, int(note), 0x00})
            track.push_back(byte);
    }
    writeTrack(path, std::move(track));
}

// A song of eight instruments (seven programs and the drums), each playing a few notes.
void writeBandSong(const fs::path& path) {
    std::vector<unsigned char> track;
    const int programs[] = {0, 19, 24, 33, 40, 56, 73};
    for (int channel = 0; channel < 7; ++channel)
        for (int byte : {0x00, 0xC0 | channel, programs[channel]})
            track.push_back(static_cast<unsigned char>(byte));
    for (int step = 0; step < 8; ++step)
        for (int channel : {0, 1, 2, 3, 4, 5, 6, 9}) {
            const int note = channel == 9 ? 36 + step % 4 : 48 + channel * 3 + step;
            for (int byte : {0x00, 0x90 | channel, note, 0x60, 0x30, 0x80 | channel, note, 0x00})
                track.push_back(static_cast<unsigned char>(byte));
        }
    writeTrack(path, std::move(track));
}

// One program as launched: its command line and, optionally, a folder mounted over the
// SoundFont folder in a private mount namespace (the program's own lookup is left unchanged).
struct Subject {
    std::string name;
    std::vector<std::string> argv;
    std::string soundFontOverlay; // empty: the system's SoundFont folder as it is
    std::string busAddress;       // empty: no session bus
};

struct Launch {
    pid_t pid = -1;
    std::string root; // the fresh HOME and runtime folder, removed afterwards
    std::int64_t execAt = 0;
};

class Bench {
  public:
    explicit Bench(std::string workFolder) : workFolder_(std::move(workFolder)) {
        // Windows of other clients may go before we look at them: such errors are expected.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            fail("cannot open the X display (is DISPLAY set?)");
        root_ = DefaultRootWindow(display_);
        wmPid_ = XInternAtom(display_, "_NET_WM_PID", False);
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~Bench() { XCloseDisplay(display_); }

    struct Shown {
        std::int64_t mapNs = -1;    // exec to MapNotify
        std::int64_t exposeNs = -1; // exec to the first Expose; -1 when it was missed
        std::int64_t mainCpuNs = 0; // CPU time of the main thread when the window was mapped
        std::int64_t allCpuNs = 0;  // the same, summed over all its threads
    };

    Launch start(const Subject& subject);
    // Waits for the launched program's top-level window; nullopt on a timeout or early exit.
    std::optional<Shown> waitShown(const Launch& launch, int timeoutMs);
    void stop(Launch& launch);

  private:
    // The window's _NET_WM_PID, or 0 when it has none (yet) or is gone.
    pid_t ownerOf(Window window);
    void drain();

    std::string workFolder_;
    Display* display_ = nullptr;
    Window root_ = 0;
    Atom wmPid_ = 0;
};

Launch Bench::start(const Subject& subject) {
    drain();
    Launch launch;
    launch.root = makeTempFolder("sonvero-startup-home");
    const std::string home = launch.root + "/home";
    const std::string runtime = launch.root + "/runtime";
    for (const std::string& folder :
         {home, home + "/.config", home + "/.local/share", home + "/.cache", runtime})
        fs::create_directories(folder);
    ::chmod(runtime.c_str(), 0700);

    // A clean environment, the same for every program: no settings, no sound server, the X
    // display only; no session bus unless the subject names one.
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_DATA_HOME=" + home + "/.local/share",
        "XDG_CACHE_HOME=" + home + "/.cache",
        "XDG_RUNTIME_DIR=" + runtime,
        "DISPLAY=" + std::string(DisplayString(display_)),
        "QT_QPA_PLATFORM=xcb",
        "LANG=C.UTF-8",
        "DBUS_SESSION_BUS_ADDRESS=" +
            (subject.busAddress.empty() ? "unix:path=" + runtime + "/no-bus" : subject.busAddress),
    };
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = subject.argv;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        fail("pipe2: " + std::string(std::strerror(errno)));
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        ::close(report[0]);
        ::setpgid(0, 0); // its own group, so that helpers it starts go with it
        auto die = [&](std::int64_t code) {
            [[maybe_unused]] auto n = ::write(report[1], &code, sizeof code);
            ::_exit(127);
        };
        if (!subject.soundFontOverlay.empty()) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(subject.soundFontOverlay.c_str(), soundFontFolder, nullptr, MS_BIND,
                        nullptr) != 0)
                die(-errno);
        }
        if (::chdir(workFolder_.c_str()) != 0)
            die(-errno);
        const std::int64_t at = nowNs();
        [[maybe_unused]] auto n = ::write(report[1], &at, sizeof at);
        ::execve(argv[0], argv.data(), envp.data());
        die(-errno);
    }
    ::close(report[1]);
    std::int64_t first = 0;
    std::int64_t second = 0;
    const bool gotTime = ::read(report[0], &first, sizeof first) == sizeof first;
    const bool execFailed = gotTime && ::read(report[0], &second, sizeof second) == sizeof second;
    ::close(report[0]);
    if (!gotTime || first < 0 || execFailed) {
        ::waitpid(pid, nullptr, 0);
        const int error = int(-(first < 0 ? first : second));
        fail("cannot start " + subject.argv[0] + ": " + std::strerror(error));
    }
    launch.pid = pid;
    launch.execAt = first;
    return launch;
}

pid_t Bench::ownerOf(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window, wmPid_, 0, 1, False, XA_CARDINAL, &type,
                                          &format, &count, &after, &data);
    pid_t pid = 0;
    if (status == Success && data && format == 32 && count == 1)
        pid = pid_t(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

std::optional<Bench::Shown> Bench::waitShown(const Launch& launch, int timeoutMs) {
    Shown shown;
    Window mapped = 0;
    std::map<Window, pid_t> owners; // top-level windows created since the launch: _NET_WM_PID
    auto owner = [&](Window window) {
        auto found = owners.find(window);
        if (found == owners.end() || found->second == 0)
            return owners[window] = ownerOf(window);
        return found->second;
    };
    const std::int64_t deadline = nowNs() + std::int64_t(timeoutMs) * 1'000'000;
    std::int64_t exposeDeadline = 0;
    while (true) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            const std::int64_t at = nowNs();
            if (event.type == CreateNotify && event.xcreatewindow.parent == root_ &&
                !event.xcreatewindow.override_redirect) {
                // Watch every new top-level window for its first Expose before it is mapped, and
                // learn its owner while it still exists (a quick program may be gone at once).
                const Window window = event.xcreatewindow.window;
                XSelectInput(display_, window, ExposureMask | PropertyChangeMask);
                owners[window] = ownerOf(window);
            } else if (event.type == PropertyNotify && event.xproperty.atom == wmPid_ &&
                       event.xproperty.state == PropertyNewValue) {
                owners[event.xproperty.window] = ownerOf(event.xproperty.window);
            } else if (event.type == MapNotify && event.xmap.event == root_ && mapped == 0 &&
                       !event.xmap.override_redirect && owner(event.xmap.window) == launch.pid) {
                mapped = event.xmap.window;
                shown.mapNs = at - launch.execAt;
                shown.mainCpuNs = cpuNs(launch.pid, false);
                shown.allCpuNs = cpuNs(launch.pid, true);
                exposeDeadline = at + 2'000'000'000;
            } else if (event.type == Expose && mapped != 0 && event.xexpose.window == mapped &&
                       shown.exposeNs < 0) {
                shown.exposeNs = at - launch.execAt;
                return shown;
            }
        }
        const std::int64_t now = nowNs();
        if (mapped != 0 && now >= exposeDeadline)
            return shown; // mapped before our selection took effect: the Expose went by
        if (now >= deadline)
            return std::nullopt;
        siginfo_t info{};
        // WNOWAIT: a program that ended stays a zombie until stop() reaps it.
        if (::waitid(P_PID, id_t(launch.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == launch.pid)
            return std::nullopt;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&connection, 1, 20);
    }
}

void Bench::stop(Launch& launch) {
    if (launch.pid > 0) {
        ::kill(-launch.pid, SIGTERM);
        bool reaped = false;
        for (int i = 0; i < 200 && !reaped; ++i) {
            const pid_t done = ::waitpid(launch.pid, nullptr, WNOHANG);
            reaped = done == launch.pid || (done < 0 && errno == ECHILD);
            if (!reaped)
                ::usleep(10'000);
        }
        ::kill(-launch.pid, SIGKILL); // the leader if it hung, and any helper left in its group
        if (!reaped)
            ::waitpid(launch.pid, nullptr, 0);
        launch.pid = -1;
    }
    std::error_code ignored;
    fs::remove_all(launch.root, ignored);
    drain();
}

void Bench::drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const auto high = static_cast<std::size_t>(std::ceil(rank));
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

struct Memory {
    long rssKb = 0;
    long anonKb = 0;
    long fileKb = 0;
};

Memory readMemory(pid_t pid) {
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = 0;
        fields >> key >> value;
        if (key == "VmRSS:")
            memory.rssKb = value;
        else if (key == "RssAnon:")
            memory.anonKb = value;
        else if (key == "RssFile:")
            memory.fileKb = value;
    }
    return memory;
}

// User plus system CPU time of the process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

struct Options {
    std::string real;
    std::string minimal;
    std::string minimalWithAudio; // optional: the bare window linked with FluidSynth and ALSA
    int runs = 20;
    int warmup = 2;
    int memoryRuns = 3;
    bool overlays = true;
};

void usage() {
    std::fprintf(stderr,
                 "usage: startup_bench [--runs N] [--warmup N] [--memory-runs N] [--no-overlays]\n"
                 "                     REAL_PROGRAM MINIMAL_PROGRAM [MINIMAL_WITH_AUDIO_LIBS]\n");
    std::exit(2);
}

Options parse(int argc, char* argv[]) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&] {
            if (i + 1 >= argc)
                usage();
            return std::atoi(argv[++i]);
        };
        if (arg == "--runs")
            options.runs = number();
        else if (arg == "--warmup")
            options.warmup = number();
        else if (arg == "--memory-runs")
            options.memoryRuns = number();
        else if (arg == "--no-overlays")
            options.overlays = false;
        else if (!arg.empty() && arg[0] == '-')
            usage();
        else
            positional.push_back(arg);
    }
    if (positional.size() < 2 || positional.size() > 3 || options.runs < 1)
        usage();
    options.real = fs::absolute(positional[0]).string();
    options.minimal = fs::absolute(positional[1]).string();
    if (positional.size() == 3)
        options.minimalWithAudio = fs::absolute(positional[2]).string();
    return options;
}

// True when this process may mount in a private namespace (root, or CAP_SYS_ADMIN).
bool overlaysWork(const std::string& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        ::mount(folder.c_str(), soundFontFolder, nullptr, MS_BIND, nullptr) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct MemoryResult {
    Memory shown;
    Memory idle;
    double settledMs = 0; // from shown to the last growth of RSS by more than 1 MB
    long peakKb = 0;
};

// Starts the program, reads its memory as soon as the window is shown, then samples until
// RSS has not grown for `quietMs` (at least `minimumMs` after shown) and reads it again.
std::optional<MemoryResult> measureMemory(Bench& bench, const Subject& subject, int quietMs,
                                          int minimumMs) {
    Launch launch = bench.start(subject);
    const auto shown = bench.waitShown(launch, 20'000);
    if (!shown) {
        bench.stop(launch);
        return std::nullopt;
    }
    MemoryResult result;
    const std::int64_t shownAt = nowNs();
    result.shown = readMemory(launch.pid);
    long lastRss = result.shown.rssKb;
    std::int64_t lastGrowth = shownAt;
    long lastCpu = cpuTicks(launch.pid);
    std::int64_t lastBusy = shownAt;
    while (true) {
        ::usleep(50'000);
        const std::int64_t now = nowNs();
        const Memory sample = readMemory(launch.pid);
        if (sample.rssKb == 0)
            break; // it ended by itself
        const long cpu = cpuTicks(launch.pid);
        result.peakKb = std::max(result.peakKb, sample.rssKb);
        if (sample.rssKb > lastRss + 1024) {
            lastRss = sample.rssKb;
            lastGrowth = now;
        }
        if (cpu != lastCpu) {
            lastCpu = cpu;
            lastBusy = now;
        }
        const std::int64_t quietSince = std::max(lastGrowth, lastBusy);
        if ((now - quietSince >= std::int64_t(quietMs) * 1'000'000 &&
             now - shownAt >= std::int64_t(minimumMs) * 1'000'000) ||
            now - shownAt > 30'000'000'000)
            break;
    }
    result.idle = readMemory(launch.pid);
    if (result.idle.rssKb == 0) { // it ended by itself
        bench.stop(launch);
        return std::nullopt;
    }
    result.settledMs = ms(lastGrowth - shownAt);
    bench.stop(launch);
    return result;
}

// A private session bus for the run: its address, and its process to end afterwards.
struct PrivateBus {
    std::string address;
    pid_t pid = -1;
};

std::optional<PrivateBus> startPrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 "
                        "2>/dev/null",
                        "r");
    if (!out)
        return std::nullopt;
    char address[512] = {};
    long pid = -1;
    const bool ok = std::fgets(address, sizeof address, out) && std::fscanf(out, "%ld", &pid) == 1;
    ::pclose(out);
    if (!ok || pid <= 0)
        return std::nullopt;
    PrivateBus bus;
    bus.address = address;
    while (!bus.address.empty() && (bus.address.back() == '\n' || bus.address.back() == ' '))
        bus.address.pop_back();
    bus.pid = pid_t(pid);
    return bus;
}

// With the program running on `bus`, times later starts with a file from exec to their exit:
// the file has then been handed to the running window.
std::vector<double> timeHandOvers(Bench& bench, const Subject& subject, const std::string& song,
                                  int runs) {
    std::vector<double> times;
    Launch first = bench.start(subject);
    if (!bench.waitShown(first, 20'000)) {
        bench.stop(first);
        return times;
    }
    ::usleep(500'000); // the first program settles (the synthesizer loads)
    Subject later = subject;
    later.argv.push_back(song);
    for (int run = 0; run < runs; ++run) {
        Launch second = bench.start(later);
        int status = 0;
        pid_t done = 0;
        const std::int64_t deadline = nowNs() + 20'000'000'000;
        while ((done = ::waitpid(second.pid, &status, WNOHANG)) == 0 && nowNs() < deadline)
            ::usleep(500);
        const std::int64_t at = nowNs();
        if (done == second.pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                times.push_back(ms(at - second.execAt));
            second.pid = -1;
        }
        bench.stop(second); // one that did not end (it opened a window of its own) is ended
        ::usleep(100'000);
    }
    bench.stop(first);
    return times;
}

double mb(long kb) {
    return double(kb) / 1024.0;
}

} // namespace

int main(int argc, char* argv[]) {
    const Options options = parse(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string scratch = makeTempFolder("sonvero-startup");
    const std::string work = scratch + "/songs";
    fs::create_directories(work);
    for (int i = 0; i < 5; ++i)
        writeSong(fs::path(work) / ("song" + std::to_string(i + 1) + ".mid"), i);

    std::vector<Subject> timed = {
        {"sonvero", {options.real}, {}, {}},
        {"minimal", {options.minimal}, {}, {}},
    };
    const std::string band = scratch + "/band.mid";
    writeBandSong(band);
    std::vector<Subject> memory = {
        {"minimal (--idle)", {options.minimal, "--idle"}, {}, {}},
        {"sonvero", {options.real}, {}, {}},
        // Started with a song: selected and opened for playing (no sound server: it stays
        // silent, but its instruments are loaded as for a Play).
        {"sonvero, song opened", {options.real, band}, {}, {}},
    };
    if (!options.minimalWithAudio.empty()) {
        timed.push_back({"minimal + audio libs", {options.minimalWithAudio}, {}, {}});
        memory.push_back({"minimal + audio libs", {options.minimalWithAudio, "--idle"}, {}, {}});
    }
    if (options.overlays) {
        // Folders to mount over the SoundFont folder: one empty, one with the small GM font.
        const std::string empty = scratch + "/sf2-none";
        const std::string small = scratch + "/sf2-small";
        fs::create_directories(empty);
        fs::create_directories(small);
        std::error_code copyError;
        fs::copy_file(std::string(soundFontFolder) + "/TimGM6mb.sf2", small + "/TimGM6mb.sf2",
                      copyError);
        if (!overlaysWork(empty)) {
            std::printf("note: cannot mount in a private namespace; SoundFont variants skipped\n");
        } else {
            timed.push_back({"sonvero, no SoundFont", {options.real}, empty, {}});
            memory.push_back({"sonvero, no SoundFont", {options.real}, empty, {}});
            if (!copyError)
                memory.push_back({"sonvero, TimGM6mb", {options.real}, small, {}});
        }
    }

    const std::optional<PrivateBus> bus = startPrivateBus();
    if (bus) {
        // Qt itself asks the session bus about accessibility: the bare window gets it too.
        timed.push_back({"minimal, session bus", {options.minimal}, {}, bus->address});
        timed.push_back({"sonvero, session bus", {options.real}, {}, bus->address});
    } else
        std::printf("note: no dbus-daemon; the session-bus rows are skipped\n");

    Bench bench(work);
    std::map<std::string, std::vector<double>> mapTimes;
    std::map<std::string, std::vector<double>> exposeTimes;
    std::map<std::string, std::vector<double>> mainCpu;
    std::map<std::string, std::vector<double>> allCpu;
    std::map<std::string, int> missedExposes;
    std::map<std::string, int> failures;
    for (int round = 0; round < options.warmup + options.runs; ++round) {
        for (const Subject& subject : timed) {
            Launch launch = bench.start(subject);
            const auto shown = bench.waitShown(launch, 20'000);
            bench.stop(launch);
            ::usleep(100'000); // let the server and the page cache settle between launches
            if (round < options.warmup)
                continue;
            if (!shown) {
                ++failures[subject.name];
                continue;
            }
            mapTimes[subject.name].push_back(ms(shown->mapNs));
            mainCpu[subject.name].push_back(ms(shown->mainCpuNs));
            allCpu[subject.name].push_back(ms(shown->allCpuNs));
            if (shown->exposeNs >= 0)
                exposeTimes[subject.name].push_back(ms(shown->exposeNs));
            else
                ++missedExposes[subject.name];
        }
    }

    std::printf("Start-up, exec to window shown (%d runs each after %d warm-up runs, "
                "interleaved)\n",
                options.runs, options.warmup);
    std::printf("%-24s %12s %12s %12s %12s %8s\n", "program", "map median", "map p90",
                "expose med.", "expose p90", "missed");
    for (const Subject& subject : timed) {
        const auto& maps = mapTimes[subject.name];
        const auto& exposes = exposeTimes[subject.name];
        std::printf("%-24s %9.1f ms %9.1f ms %9.1f ms %9.1f ms %8d", subject.name.c_str(),
                    percentile(maps, 0.5), percentile(maps, 0.9), percentile(exposes, 0.5),
                    percentile(exposes, 0.9), missedExposes[subject.name]);
        if (failures[subject.name] > 0)
            std::printf("  (%d launches showed no window)", failures[subject.name]);
        std::printf("\n");
    }
    const auto ratio = [&](const std::string& name, auto& table, double p) {
        return percentile(table[name], p) / percentile(table["minimal"], p);
    };
    for (const Subject& subject : timed) {
        if (subject.name == "minimal")
            continue;
        std::printf("ratio %s / minimal: map median %.2f, p90 %.2f; expose median %.2f, "
                    "p90 %.2f (goal for sonvero: <= 1.30)\n",
                    subject.name.c_str(), ratio(subject.name, mapTimes, 0.5),
                    ratio(subject.name, mapTimes, 0.9), ratio(subject.name, exposeTimes, 0.5),
                    ratio(subject.name, exposeTimes, 0.9));
    }

    std::printf(
        "\nCPU time used by the time the window is mapped (less disturbed by other load)\n");
    std::printf("%-24s %12s %12s %12s\n", "program", "main thread", "all threads", "all x min.");
    for (const Subject& subject : timed) {
        std::printf("%-24s %9.1f ms %9.1f ms %12.2f\n", subject.name.c_str(),
                    percentile(mainCpu[subject.name], 0.5), percentile(allCpu[subject.name], 0.5),
                    ratio(subject.name, allCpu, 0.5));
    }

    std::printf("\nMemory, VmRSS (median of %d runs): (a) when the window is shown, (b) idle "
                "after 2 s without growth or CPU use, at least 3 s after shown\n",
                options.memoryRuns);
    std::printf("%-24s %11s %11s %11s %11s %11s %11s\n", "program", "(a) RSS", "(b) RSS",
                "(b) anon", "(b) file", "peak", "settled");
    std::map<std::string, double> idleRss;
    for (const Subject& subject : memory) {
        std::vector<double> shownRss, rss, anon, file, peak, settled;
        int lost = 0;
        for (int run = 0; run < options.memoryRuns; ++run) {
            const auto result = measureMemory(bench, subject, 2000, 3000);
            if (!result) {
                ++lost;
                continue;
            }
            shownRss.push_back(mb(result->shown.rssKb));
            rss.push_back(mb(result->idle.rssKb));
            anon.push_back(mb(result->idle.anonKb));
            file.push_back(mb(result->idle.fileKb));
            peak.push_back(mb(result->peakKb));
            settled.push_back(result->settledMs);
        }
        idleRss[subject.name] = percentile(rss, 0.5);
        std::printf("%-24s %8.1f MB %8.1f MB %8.1f MB %8.1f MB %8.1f MB %8.0f ms\n",
                    subject.name.c_str(), percentile(shownRss, 0.5), percentile(rss, 0.5),
                    percentile(anon, 0.5), percentile(file, 0.5), percentile(peak, 0.5),
                    percentile(settled, 0.5));
        if (lost > 0)
            std::printf("  (%d runs showed no window or ended early)\n", lost);
    }
    const double floor = idleRss["minimal (--idle)"];
    for (const Subject& subject : memory) {
        if (subject.name != "minimal (--idle)")
            std::printf("idle RSS %s - minimal: %+.1f MB (goal for sonvero: <= +20 MB)\n",
                        subject.name.c_str(), idleRss[subject.name] - floor);
    }

    if (bus) {
        const Subject owner{"sonvero, session bus", {options.real}, {}, bus->address};
        const auto times = timeHandOvers(bench, owner, work + "/song1.mid", options.runs);
        std::printf("\nHand-over: a later start with a file, exec to its exit, the program "
                    "running on the bus (%zu runs)\n",
                    times.size());
        std::printf("median %.1f ms, p90 %.1f ms\n", percentile(times, 0.5),
                    percentile(times, 0.9));
        ::kill(bus->pid, SIGTERM);
    }

    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
