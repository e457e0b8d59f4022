#pragma once

#include "../support/temp_folder.h"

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

using test::TempFolder;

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
