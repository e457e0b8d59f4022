// Times a copy at 200 KB and 100 MB: /bin/cp, a bare loop of 2048-byte read/write calls (the
// copy as it was before), and copyFileWithProgress with a progress object like the window's (it
// stores the value): to a new name, the same made durable (a move), and over an existing file.
// Prints the median of several runs; goals: 100 MB within 1.5x cp, 200 KB no slower than before.
//
// Usage: copy_bench [folder] — the folder defaults to $TMPDIR or /tmp.

#include "files/fileops.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// What the window's progress bar does with each report.
struct StoringProgress : sonvero::CopyProgress {
    std::uint64_t maximum = 0;
    std::uint64_t position = 0;
    bool visible = false;
    void begin(std::uint64_t total) override {
        maximum = total;
        visible = true;
    }
    void advance(std::uint64_t written) override { position = written; }
    void end() override {
        position = 0;
        visible = false;
    }
};

void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

void makeFile(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("create source");
    std::vector<char> block(1 << 20);
    std::uint32_t state = 1;
    for (std::size_t done = 0; done < size;) {
        for (auto& byte : block) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 24);
        }
        const std::size_t chunk = std::min(block.size(), size - done);
        if (::write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk))
            fail("write source");
        done += chunk;
    }
    ::close(fd);
}

void copyWithCp(const std::string& source, const std::string& target) {
    const char* argv[] = {"/bin/cp", source.c_str(), target.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        fail("spawn cp");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("cp");
}

// The floor: open, 2048-byte read/write calls, close; nothing else.
void copyWithBareLoop(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0)
        fail("bare open");
    char buffer[2048];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0)
            fail("bare read");
        if (got == 0)
            break;
        if (::write(out, buffer, static_cast<std::size_t>(got)) != got)
            fail("bare write");
    }
    ::close(in);
    if (::close(out) != 0)
        fail("bare close");
}

struct Method {
    const char* name;
    std::function<void(const std::string&, const std::string&)> copy;
    std::vector<double> millis;
    bool overExisting = false; // an old file of one byte is at the target's name
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = argc > 1 ? argv[1] : (tmpdir ? tmpdir : "/tmp");
    std::string pattern = base + "/sonvero-copy-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    const std::string folder = pattern;

    StoringProgress progress;
    struct Size {
        const char* label;
        std::size_t bytes;
        int runs;
    };
    const Size sizes[] = {{"200 KB", 200 * 1024, 201}, {"100 MB", 100 * 1024 * 1024, 11}};

    std::printf("%-8s %-22s %12s %10s %10s\n", "size", "method", "median ms", "x bare", "x cp");
    for (const Size& size : sizes) {
        const std::string source = folder + "/source.mid";
        const std::string target = folder + "/target.mid";
        makeFile(source, size.bytes);
        std::vector<Method> methods = {
            {"cp (spawned)", copyWithCp, {}},
            {"bare 2048 read/write", copyWithBareLoop, {}},
            {"copyFileWithProgress",
             [&](const std::string& s, const std::string& t) {
                 sonvero::copyFileWithProgress(s, t, progress);
             },
             {}},
            {"  same, durable",
             [&](const std::string& s, const std::string& t) {
                 sonvero::copyFileWithProgress(s, t, progress,
                                               {sonvero::OldDestination::None, nullptr, true, {}});
             },
             {}},
            {"  over an old file",
             [&](const std::string& s, const std::string& t) {
                 sonvero::copyFileWithProgress(
                     s, t, progress, {sonvero::OldDestination::DeleteForGood, nullptr, true, {}});
             },
             {},
             true},
        };
        // Warm-up, then the methods take turns so that drift hits all alike.
        const auto prepare = [&](const Method& method) {
            ::unlink(target.c_str()); // every method writes a new file or replaces a small one
            if (method.overExisting)
                makeFile(target, 1);
        };
        for (auto& method : methods) {
            prepare(method);
            method.copy(source, target);
        }
        for (int run = 0; run < size.runs; ++run) {
            for (auto& method : methods) {
                prepare(method);
                const auto start = std::chrono::steady_clock::now();
                method.copy(source, target);
                const auto stop = std::chrono::steady_clock::now();
                method.millis.push_back(
                    std::chrono::duration<double, std::milli>(stop - start).count());
                struct stat st {};
                if (::stat(target.c_str(), &st) != 0 ||
                    static_cast<std::size_t>(st.st_size) != size.bytes)
                    fail("copy has the wrong size");
            }
        }
        const double cp = median(methods[0].millis);
        const double bare = median(methods[1].millis);
        for (const auto& method : methods) {
            const double value = median(method.millis);
            std::printf("%-8s %-22s %12.3f %10.3f %10.3f\n", size.label, method.name, value,
                        value / bare, value / cp);
        }
        ::unlink(target.c_str());
        ::unlink(source.c_str());
    }
    std::filesystem::remove_all(folder);
    return 0;
}
