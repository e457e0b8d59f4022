#pragma once

// Header only, so that a test program that does not link the support library can use it.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace sonvero::test {

// A fresh folder under the system's temporary folder, removed with all it holds (mounts
// first, read-only folders opened) when it goes. `label` shows in its name.
class TempFolder {
  public:
    explicit TempFolder(const std::string& label = "test");
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Mounts a tmpfs on `folder` (created when missing); the reason when the system refuses.
    std::optional<std::string> mountTmpfs(const std::string& folder,
                                          const std::string& options = "size=1m");
    // Shows `from` a second time at `folder`: same device, another mount.
    std::optional<std::string> bindMount(const std::string& from, const std::string& folder);
    static std::optional<std::string> remountReadOnly(const std::string& folder);

  private:
    std::string path_;
    std::vector<std::string> mounts_;
};

inline TempFolder::TempFolder(const std::string& label) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("sonvero-" + label + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

inline TempFolder::~TempFolder() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            ::chmod(entry.path().c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

inline std::optional<std::string> TempFolder::mountTmpfs(const std::string& folder,
                                                         const std::string& options) {
    ::mkdir(folder.c_str(), 0755);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + "); needs root";
    mounts_.push_back(folder);
    return std::nullopt;
}

inline std::optional<std::string> TempFolder::bindMount(const std::string& from,
                                                        const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    if (::mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "cannot bind-mount here (" + std::string(std::strerror(errno)) + "); needs root";
    mounts_.push_back(folder);
    return std::nullopt;
}

inline std::optional<std::string> TempFolder::remountReadOnly(const std::string& folder) {
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "cannot remount read-only (" + std::string(std::strerror(errno)) + ")";
    return std::nullopt;
}

} // namespace sonvero::test
