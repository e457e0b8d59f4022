#pragma once

#include "settings/store.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvero::test {

inline const std::string storeHeader =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Sonvero]\n";

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A private temporary home: the settings file lives under its own XDG_CONFIG_HOME.
class SettingsFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        file = defaultSettingsFile();
    }

    std::vector<std::filesystem::path> keptFiles() const {
        std::vector<std::filesystem::path> kept;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec))
            if (entry.path().filename().string().starts_with("settings.reg.bad-"))
                kept.push_back(entry.path());
        return kept;
    }

    TempFolder folder_{"settings"};
    std::filesystem::path root = folder_.path();
    std::filesystem::path file;
};

// Runs this test program again as a helper process (see helper_processes.cpp).
pid_t startHelper(const std::vector<std::string>& arguments, int stdoutFd = -1);
// Runs "load", "save-options" or "save-folder" on `file` in a helper process without root's
// rights; returns what it printed: its messages, one a line, then "recycle"/"no recycle" for a
// load, or "saved" followed by any notice for a save.
std::string runUnprivileged(const std::string& routine, const std::filesystem::path& file);
// Handles helper command lines; returns -1 when argv is not a helper's.
int runHelper(int argc, char** argv);

} // namespace sonvero::test
