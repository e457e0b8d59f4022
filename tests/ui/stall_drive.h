#pragma once

// A drive that stops answering on demand: a FUSE pass-through (stall_fs.py, python3-fusepy) over
// a folder of the test whose every call waits while a flag file exists.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <thread>

class StallDrive {
  public:
    StallDrive() = default;
    StallDrive(const StallDrive&) = delete;
    StallDrive& operator=(const StallDrive&) = delete;
    ~StallDrive() { stop(); }

    // Shows `backing` at `mount` (created when missing), stalled while `flag` exists; the
    // reason when this machine cannot (no FUSE, no fusepy, no right to mount).
    std::optional<std::string> start(const std::string& backing, const std::string& mount,
                                     const std::string& flag) {
        namespace fs = std::filesystem;
        mount_ = mount;
        flag_ = flag;
        if (!fs::exists("/dev/fuse") || !fs::exists("/usr/lib/python3/dist-packages/fusepy.py"))
            return "needs /dev/fuse and python3-fusepy";
        fs::create_directories(mount);
        const std::string script = (fs::path(__FILE__).parent_path() / "stall_fs.py").string();
        fuse_.start(QStringLiteral("/usr/bin/python3"),
                    {QString::fromStdString(script), QString::fromStdString(backing),
                     QString::fromStdString(mount), QString::fromStdString(flag)});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!mounted()) {
            if (std::chrono::steady_clock::now() >= end || fuse_.state() == QProcess::NotRunning) {
                fuse_.kill();
                fuse_.waitForFinished(5000);
                return "the FUSE file system could not be mounted here (needs root): " +
                       fuse_.readAllStandardError().toStdString();
            }
            fuse_.waitForFinished(20); // returns early only when the file system ended
        }
        return std::nullopt;
    }

    // Every call on the drive waits from now on; noted in the flag's ".held" file.
    void stall() const { std::ofstream(flag_) << "x"; }
    void release() const { std::filesystem::remove(flag_); }

    // Lets the drive answer again and unmounts it.
    void stop() {
        if (fuse_.state() == QProcess::NotRunning)
            return;
        release();
        ::umount2(mount_.c_str(), MNT_DETACH);
        fuse_.waitForFinished(5000);
    }

    bool mounted() const {
        std::ifstream table("/proc/self/mounts");
        std::string line;
        while (std::getline(table, line))
            if (line.find(" " + mount_ + " ") != std::string::npos)
                return true;
        return false;
    }

  private:
    QProcess fuse_;
    std::string mount_, flag_;
};
