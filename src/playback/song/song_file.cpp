#include "playback/song/song_file.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace sonvero {

namespace {

struct Guard {
    sigjmp_buf jump;
    const char* begin;
    const char* end;
};

// The innermost guarded read of each thread.
thread_local Guard* currentGuard = nullptr;
struct sigaction previousAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
    // Sent by kill, sigqueue or raise rather than raised by a read: no fault names an address
    // (si_addr then holds the sender's id) and none will run again, so there is nothing to do;
    // the handler stays for the next real fault.
    if (info->si_code <= 0)
        return;
    Guard* guard = currentGuard;
    const auto* address = static_cast<const char*>(info->si_addr);
    if (guard != nullptr && address >= guard->begin && address < guard->end)
        siglongjmp(guard->jump, 1);
    // Not a read of ours: what would have happened without us.
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL); // the faulting read runs again and ends the program as before
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        // No mask to restore after the jump: the signal is never blocked by its own handler.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousAction);
    });
}

FileStamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

} // namespace

namespace detail {

bool runGuarded(void (*body)(void*), void* context, const void* begin, std::size_t size) {
    installHandler();
    Guard guard;
    guard.begin = static_cast<const char*>(begin);
    guard.end = guard.begin + size;
    Guard* const outer = currentGuard;
    // No signal mask saved: the handler runs with SA_NODEFER, so nothing stays blocked.
    if (sigsetjmp(guard.jump, 0) != 0) {
        currentGuard = outer;
        return false;
    }
    currentGuard = &guard;
    try {
        body(context);
    } catch (...) {
        currentGuard = outer; // never left pointing at this frame once it is gone
        throw;
    }
    currentGuard = outer;
    return true;
}

} // namespace detail

std::shared_ptr<const SongFile> SongFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    std::shared_ptr<const SongFile> file;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED)
            file.reset(new SongFile(static_cast<const std::uint8_t*>(data), size, stampOf(st)));
    }
    ::close(fd);
    return file;
}

SongFile::~SongFile() {
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

void SongFile::release(std::size_t begin, std::size_t end) const {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t first = (base + begin + page - 1) / page * page;
    const std::uintptr_t last = (base + std::min(end, size_)) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

FileStamp stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return stampOf(st);
}

} // namespace sonvero
