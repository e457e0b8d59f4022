/*
 * Makes a uniquely named temporary folder and takes it down again in the destructor. Successful
 * mounts are recorded in mounts_, which is unwound before anything is deleted. A failed mount
 * comes back as text, while failing to create the folder throws.
 */
#include "support/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>

namespace sonvero::test {

TempFolder::TempFolder(const std::string& label) {
    // mkdtemp replaces the six X's in place, so this must be a writable string; afterwards it
    // holds the real path.
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("sonvero-" + label + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Newest first, so a mount stacked on an earlier one goes before it. A bind mount still
    // attached would expose its source's files to remove_all.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    // Each folder is opened up before the iterator steps into it.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            ::chmod(entry.path().c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> TempFolder::mountTmpfs(const std::string& folder,
                                                  const std::string& options) {
    ::mkdir(folder.c_str(), 0755);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + "); needs root";
    mounts_.push_back(folder);
    return std::nullopt;
}

std::optional<std::string> TempFolder::bindMount(const std::string& from,
                                                 const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    if (::mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "cannot bind-mount here (" + std::string(std::strerror(errno)) + "); needs root";
    mounts_.push_back(folder);
    return std::nullopt;
}

// Adds nothing to mounts_, since it alters an existing mount.
std::optional<std::string> TempFolder::remountReadOnly(const std::string& folder) {
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "cannot remount read-only (" + std::string(std::strerror(errno)) + ")";
    return std::nullopt;
}

} // namespace sonvero::test
