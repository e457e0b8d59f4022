/*
 * Exercises the byte-writing, descriptor, folder-flushing and file-replacing helpers against real
 * kernel objects instead of fakes. Faults are provoked by a pipe under a storm of signals, a
 * device that is full, a pipe without a reader and a child process with a file size limit. The
 * helpers report success as 0 and faults as errno values, so the tests compare plain integers.
 * What ended up on disk is then read back through separate stream helpers, and entries are counted
 * to show that no temporary file stayed behind.
 */
#include "support/temp_folder.h"
#include "system/io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sonvero {
namespace {

using test::TempFolder;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The multiplier alone repeats every 256 bytes, so the i / 4093 term shifts the sequence to make
// lost or swapped blocks visible. Byte 0 is 0, while byte 4096 is (536576 + 1) & 0xFF = 1, so two
// neighbouring pages differ.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    return bytes;
}

std::size_t entryCount(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// Runs `body` in a child process whose files may not grow past `limit` bytes (SIGXFSZ
// ignored, so the write fails with EFBIG); the child's exit status is what `body` returns.
int inChildWithFileLimit(rlim_t limit, const std::function<int()>& body) {
    // The limit and the ignored signal stay in the child; the parent goes on writing files of any
    // size. Leaving through _exit keeps the child out of the rest of the test run.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status carries only eight bits, enough for the errno values compared here. A child
    // ended by a signal gives 255, which matches none of them.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Changed by the handler on the writer thread and read by the test thread, hence atomic.
std::atomic<int> signalsTaken{0};
extern "C" void countSignal(int) {
    ++signalsTaken;
}

// A writer blocked on a full pipe is hit by signals without SA_RESTART, so its write returns
// early (a short count, or EINTR when nothing went yet); every byte still arrives, in order.
TEST(WriteAllTest, GoesOnAfterSignalsAndShortWritesIntoAPipe) {
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = countSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the blocked write comes back
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    signalsTaken = 0;

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // 1 << 20 is 1048576 bytes, 256 times the 4096 requested for the pipe, so the writer has to
    // block until the reader drains it.
    const std::string bytes = pattern(1 << 20);
    int result = -1;
    std::size_t written = 0;
    // Stops the signals once writeAll has returned. The thread is joined only after the loop, so
    // its handle stays valid there; result and written are plain variables because they are read
    // after the join.
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        result = writeAll(ends[1], bytes.data(), bytes.size(), &written);
        finished = true;
    });
    std::string received;
    char buffer[1000];
    // At 1000 bytes a read this takes at least 1049 rounds, and every fourth one interrupts the
    // writer while it is unfinished. That spreads the signals over the whole transfer.
    for (int round = 0; received.size() < bytes.size(); ++round) {
        if (round % 4 == 0 && !finished)
            ::pthread_kill(writer.native_handle(), SIGUSR1);
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        ASSERT_GT(got, 0);
        received.append(buffer, static_cast<std::size_t>(got));
    }
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
    ::sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(written, bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(received == bytes) << "bytes lost or out of order";
    EXPECT_GT(signalsTaken.load(), 0);
}

// Each fault comes back as its errno value with the bytes stored until then.
TEST(WriteAllTest, ReportsTheFaultAndWhatWasStored) {
    const std::string bytes = pattern(5000);
    {
        SCOPED_TRACE("a full device");
        // Linux fails each write to this device with ENOSPC, so no byte can be counted as stored.
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A start value other than 0 shows that writeAll sets the count itself, even when the
        // first write fails.
        std::size_t written = 99;
        EXPECT_EQ(writeAll(fd, bytes.data(), bytes.size(), &written), ENOSPC);
        EXPECT_EQ(written, 0u);
        ::close(fd);
    }
    {
        SCOPED_TRACE("a pipe nobody reads any more");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        // By default SIGPIPE would end the whole test process before write could return EPIPE.
        const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(writeAll(ends[1], bytes), EPIPE);
        ::signal(SIGPIPE, oldPipe);
        ::close(ends[1]);
    }
    {
        SCOPED_TRACE("a file that may not grow: a short write, then the error");
        TempFolder folder("io");
        const std::string file = folder / "limited";
        // Of 5000 bytes the first 1000 fit and the next write fails. The count lives in the
        // child's memory, so the child checks it and passes on only 0 or 1; the file itself is
        // checked by the parent.
        const int status = inChildWithFileLimit(1000, [&] {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            std::size_t written = 0;
            const int error = writeAll(fd, bytes.data(), bytes.size(), &written);
            return error == EFBIG && written == 1000 ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readBytes(file), bytes.substr(0, 1000));
    }
    {
        SCOPED_TRACE("nothing to write");
        // Even an empty write to descriptor -1 would fail with EBADF, so 0 shows that the
        // descriptor was not touched.
        EXPECT_EQ(writeAll(-1, std::string_view()), 0);
    }
}

TEST(DescriptorPathTest, OpensTheSameFile) {
    TempFolder folder("io");
    writeBytes(folder / "song.mid", "MThd");
    const int fd = ::open((folder / "song.mid").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(descriptorPath(fd), "/proc/self/fd/" + std::to_string(fd));
    // Opening the path again reads from the start of the same file, whatever name the file has.
    EXPECT_EQ(readBytes(descriptorPath(fd)), "MThd");
    ::close(fd);
}

TEST(SyncFolderTest, FlushesAFolderAndSaysWhyNot) {
    TempFolder folder("io");
    EXPECT_EQ(syncFolder(folder.path()), 0);
    EXPECT_EQ(syncFolder(folder / "missing"), ENOENT);
    writeBytes(folder / "file", "x");
    EXPECT_EQ(syncFolder(folder / "file"), ENOTDIR);
}

TEST(ReplaceFileTest, PutsTheNewContentWithItsModeAndLeavesNothingElse) {
    TempFolder folder("io");
    const std::string file = folder / "settings.reg";
    // The first pass creates the file, the second grows it and the third shrinks it from 300000
    // bytes to none, which would expose leftovers of the longer content.
    for (const std::string& content : {std::string("first"), pattern(300000), std::string()}) {
        ASSERT_EQ(replaceFile(file, 0600, content), 0);
        EXPECT_TRUE(readBytes(file) == content);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // One entry means that only settings.reg is there; a forgotten temporary file would make
        // it two.
        EXPECT_EQ(entryCount(folder.path()), 1u);
    }
}

// Whatever fails, the old file stays whole and no temporary file is left.
TEST(ReplaceFileTest, AFailureLeavesTheOldFileWhole) {
    TempFolder folder("io");
    const std::string file = folder / "settings.reg";
    const std::string old = pattern(2000);
    const std::string longer = pattern(8000);
    struct Case {
        const char* name;
        std::function<int()> replace;
        int error;
    };
    const Case cases[] = {
        {"the writer fails", [&] { return replaceFile(file, 0600, [](int) { return EIO; }); }, EIO},
        {"the writer stops half-way",
         [&] {
             // The callback puts 4000 of the 8000 bytes into the descriptor it is given and then
             // reports an error. Those bytes must not show up under the real name.
             return replaceFile(file, 0600, [&](int fd) {
                 writeAll(fd, longer.data(), longer.size() / 2);
                 return ENOSPC;
             });
         },
         ENOSPC},
        {"the medium refuses more bytes",
         [&] {
             // The limit of 3000 lies above the old 2000 bytes and below the new 8000. The
             // replacement runs in the child, and its errno value comes back as the exit status.
             return inChildWithFileLimit(3000, [&] { return replaceFile(file, 0600, longer); });
         },
         EFBIG},
        {"the folder is missing",
         [&] { return replaceFile(folder / "missing/settings.reg", 0600, longer); }, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored before each case, so damage done by one case cannot spoil the next.
        writeBytes(file, old);
        EXPECT_EQ(c.replace(), c.error);
        EXPECT_TRUE(readBytes(file) == old);
        EXPECT_EQ(entryCount(folder.path()), 1u);
    }
}

} // namespace
} // namespace sonvero
