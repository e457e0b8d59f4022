#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sonvero::test {

// A FUSE pass-through drive over `lower` at `mount` (fuse-overlayfs), found mounted once
// `probe` shows through it; its daemon (kill it and the drive goes away), or -1 when none can
// be mounted here.
inline pid_t mountOverlayDrive(const std::filesystem::path& lower,
                               const std::filesystem::path& mount, const std::string& probe) {
    if (std::system("command -v fuse-overlayfs >/dev/null 2>&1") != 0)
        return -1;
    std::filesystem::create_directories(mount);
    const std::string options = "lowerdir=" + lower.string();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::execlp("fuse-overlayfs", "fuse-overlayfs", "-f", "-o", options.c_str(), mount.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (daemon < 0)
        return -1;
    for (int i = 0; i < 100 && !std::filesystem::exists(mount / probe); ++i)
        ::usleep(50000);
    if (std::filesystem::exists(mount / probe))
        return daemon;
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
    return -1;
}

} // namespace sonvero::test
