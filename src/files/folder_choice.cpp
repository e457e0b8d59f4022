#include "files/folder_choice.h"

#include "files/ioerror.h"
#include "files/names.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace sonvero {

namespace {

// The one entry of `folder` whose shown name is `shown`; empty when none or several are.
std::string entryShownAs(const std::string& folder, const std::string& shown) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return {};
    std::string found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && displayName(name) == shown) {
            found = name;
            ++matches;
        }
    }
    return matches == 1 ? found : std::string();
}

} // namespace

FolderChoice::FolderChoice(std::vector<Drive> drives, std::string homeFolder, Files files)
    : drives_(std::move(drives)), home_(std::move(homeFolder)), listed_(files) {
    if (drives_.empty())
        drives_.push_back(Drive{"/", {}});
}

void FolderChoice::show(const std::string& folder) {
    const std::string target = normalizeFolder(folder);
    const std::size_t drive = driveIndexFor(drives_, target);
    std::vector<FolderRow> rows = folderRows(drives_[drive].mountPoint, target);
    std::vector<std::string> files =
        listed_ == Files::SoundFonts ? listSoundFonts(target) : std::vector<std::string>();
    driveIndex_ = drive;
    folder_ = target;
    rows_ = std::move(rows);
    files_ = std::move(files);
    lastFolderOnDrive_[drives_[drive].mountPoint] = target;
}

void FolderChoice::showDrive(std::size_t index) {
    if (index >= drives_.size())
        return;
    const std::string& mount = drives_[index].mountPoint;
    const auto last = lastFolderOnDrive_.find(mount);
    if (last != lastFolderOnDrive_.end()) {
        try {
            show(last->second);
            return;
        } catch (const IoError&) {
            // gone since: the mount point instead
        }
    }
    show(mount);
}

bool FolderChoice::showParent() {
    for (std::size_t i = 1; i < rows_.size(); ++i)
        if (rows_[i].current) {
            show(rows_[i - 1].path);
            return true;
        }
    return false;
}

std::optional<std::size_t> FolderChoice::showFirst(std::initializer_list<std::string> folders) {
    std::size_t index = 0;
    for (const std::string& folder : folders) {
        if (!folder.empty()) {
            try {
                show(folder);
                return index;
            } catch (const IoError&) {
                // gone or unreadable: the next one
            }
        }
        ++index;
    }
    return std::nullopt;
}

std::string FolderChoice::typedPath(const std::string& typed) const {
    std::string path = typed;
    if (path == "~" || path.rfind("~/", 0) == 0)
        path = home_ + path.substr(1);
    else if (path.empty() || path[0] != '/')
        path = joinPath(folder_.empty() ? home_ : folder_, path);
    const std::string normal = normalizeFolder(path);

    // Walk down part by part, so that each part may be matched by its shown name.
    std::string found = "/";
    std::size_t start = 1;
    while (start < normal.size()) {
        const std::size_t end = std::min(normal.find('/', start), normal.size());
        const std::string part = normal.substr(start, end - start);
        std::string next = joinPath(found, part);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0 && errno == ENOENT) {
            const std::string name = entryShownAs(found, part);
            if (!name.empty())
                next = joinPath(found, name);
        }
        found = std::move(next);
        start = end + 1;
    }
    return found;
}

std::string FolderChoice::typedFolder(const std::string& typed) const {
    const std::string found = typedPath(typed);
    struct stat st {};
    if (::stat(found.c_str(), &st) != 0)
        throwIoError(errno, found);
    if (!S_ISDIR(st.st_mode))
        throw IoError(3); // a file where a folder is wanted: the path is not a folder's
    return found;
}

std::string FolderChoice::typedFile(const std::string& typed) const {
    const std::string found = typedPath(typed);
    struct stat st {};
    if (::stat(found.c_str(), &st) != 0)
        throwIoError(errno, found);
    if (S_ISDIR(st.st_mode))
        throwIoError(EISDIR, found);
    return found;
}

} // namespace sonvero
