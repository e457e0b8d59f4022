#pragma once

// What a private sound server's null sink plays, as recorded from its monitor, and a load on
// every core: shared by the sound tests and the benchmarks.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace sonvero::test {

using Clock = std::chrono::steady_clock;
inline constexpr int rate = 44100;
// Sixteen-bit samples: a played chord peaks in the thousands, dither and a fading reverb in
// the tens.
inline constexpr int soundPeak = 1000;
// A held organ chord never stays this low for long; a dropout is 10 ms of it.
inline constexpr int dropoutLevel = 100;
inline constexpr int dropoutFrames = rate / 100;

// What the null sink plays, recorded from its monitor on a thread of its own, with the time
// each block arrived.
class MonitorRecording {
  public:
    MonitorRecording() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("parec"),
                        const_cast<char*>("-d"),
                        const_cast<char*>("nullsink.monitor"),
                        const_cast<char*>("--format=s16le"),
                        const_cast<char*>("--rate=44100"),
                        const_cast<char*>("--channels=2"),
                        const_cast<char*>("--latency-msec=10"),
                        nullptr};
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorRecording() { stop(); }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Frames recorded so far.
    std::size_t frames() {
        std::lock_guard lock(mutex_);
        return levels_.size();
    }
    // Waits until the recording has started flowing.
    bool waitFlowing() {
        for (int i = 0; i < 500 && frames() < rate / 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return frames() >= rate / 10;
    }
    // Each frame's louder channel.
    std::vector<int> levels() {
        std::lock_guard lock(mutex_);
        return levels_;
    }
    // When frame `index` was played at the latest: a block arrives no earlier than its last
    // frame was played, so each later block bounds it too, by the frames between. A late
    // delivery to the recorder (it is not a real-time thread) is not taken for a late sound.
    Clock::time_point arrival(std::size_t index) {
        std::lock_guard lock(mutex_);
        Clock::time_point latest = Clock::time_point::max();
        for (const auto& [end, when] : arrivals_) {
            if (index >= end)
                continue;
            const auto after = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(end - 1 - index) / rate));
            latest = std::min(latest, when - after);
        }
        return latest;
    }

  private:
    void read() {
        std::int16_t buffer[2 * 256];
        std::size_t pending = 0; // bytes of a frame cut by the pipe
        std::uint8_t* raw = reinterpret_cast<std::uint8_t*>(buffer);
        for (;;) {
            const ssize_t n = ::read(fd_, raw + pending, sizeof buffer - pending);
            if (n <= 0)
                return;
            const auto when = Clock::now();
            const std::size_t total = pending + static_cast<std::size_t>(n);
            const std::size_t frameCount = total / 4;
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < frameCount; ++i)
                levels_.push_back(
                    std::max(std::abs(int{buffer[2 * i]}), std::abs(int{buffer[2 * i + 1]})));
            arrivals_.emplace_back(levels_.size(), when);
            pending = total % 4;
            std::memmove(raw, raw + frameCount * 4, pending);
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<int> levels_;
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
};

inline std::size_t firstLoud(const std::vector<int>& levels, std::size_t from = 0) {
    for (std::size_t i = from; i < levels.size(); ++i)
        if (levels[i] > soundPeak)
            return i;
    return levels.size();
}

// Runs of at least 10 ms below the dropout level in [from, to).
inline int dropouts(const std::vector<int>& levels, std::size_t from, std::size_t to) {
    int count = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < std::min(to, levels.size()); ++i) {
        run = levels[i] < dropoutLevel ? run + 1 : 0;
        if (run == dropoutFrames)
            ++count;
    }
    return count;
}

// Busy loops on every core for as long as they live.
class Load {
  public:
    explicit Load(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~Load() {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The private server's processes: those started with its runtime folder.
inline std::vector<pid_t> serverProcesses() {
    const std::string runtime = std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR");
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    for (dirent* entry; proc != nullptr && (entry = ::readdir(proc)) != nullptr;) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(::getpid()))
            continue;
        std::ifstream environment("/proc/" + pid + "/environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable == runtime) {
                pids.push_back(static_cast<pid_t>(std::stol(pid)));
                break;
            }
    }
    if (proc != nullptr)
        ::closedir(proc);
    return pids;
}

// CPU time used so far by these processes, in seconds.
inline double cpuSeconds(const std::vector<pid_t>& pids) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (pid_t pid : pids) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stod(field);
        total += ticks / tick;
    }
    return total;
}

} // namespace sonvero::test
