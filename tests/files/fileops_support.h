#pragma once

// Real temporary folders, files, mounts and environment for the file-operation tests.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvero::testing {

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from block to block, so a misplaced block shows.
inline std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// A mkdtemp folder, removed with all it holds (mounts first) at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sonvero-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ec;
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
            if (entry.is_directory(ec) && !entry.is_symlink(ec))
                ::chmod(entry.path().c_str(), 0700);
        std::filesystem::remove_all(path_, ec);
    }

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Mounts a tmpfs on `folder` (created when missing); the reason when the system refuses.
    std::optional<std::string> mountTmpfs(const std::string& folder,
                                          const std::string& options = "size=1m") {
        ::mkdir(folder.c_str(), 0755);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) +
                   "); needs root";
        mounts_.push_back(folder);
        return std::nullopt;
    }

    // Shows `from` a second time at `folder`: same device, another mount.
    std::optional<std::string> bindMount(const std::string& from, const std::string& folder) {
        ::mkdir(folder.c_str(), 0755);
        if (::mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "cannot bind-mount here (" + std::string(std::strerror(errno)) + "); needs root";
        mounts_.push_back(folder);
        return std::nullopt;
    }

    static std::optional<std::string> remountReadOnly(const std::string& folder) {
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "cannot remount read-only (" + std::string(std::strerror(errno)) + ")";
        return std::nullopt;
    }

  private:
    std::string path_;
    std::vector<std::string> mounts_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// This thread acts on files as `uid` for one scope, as another user would: setfsuid is per
// thread, and a root thread that takes another uid loses its right to pass file permissions.
class ScopedFsUid {
  public:
    explicit ScopedFsUid(uid_t uid) : old_(static_cast<uid_t>(::setfsuid(uid))) {}
    ScopedFsUid(const ScopedFsUid&) = delete;
    ScopedFsUid& operator=(const ScopedFsUid&) = delete;
    ~ScopedFsUid() { ::setfsuid(old_); }

  private:
    uid_t old_;
};

inline std::string realPath(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

} // namespace sonvero::testing
