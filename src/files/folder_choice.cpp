/*
 * Keeps track of which folder is shown and turns typed text into real paths. Moves run in two
 * steps: the static read builds a complete FolderView from its arguments alone, and apply then
 * moves it into the members. Because reading fails before anything is applied, an IoError leaves
 * the folder shown untouched. Typed text goes through typedPath, which matches it against the
 * disk, and the public lookups then decide what kind of result they accept. The drive list is kept
 * non-empty throughout, and the index arithmetic relies on that.
 */
#include "files/folder_choice.h"

#include "files/ioerror.h"
#include "files/names.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <exception>
#include <memory>
#include <sys/stat.h>

namespace sonvero {

namespace {

// The one entry of `folder` whose shown name is `shown`; empty when none or several are.
std::string entryShownAs(const std::string& folder, const std::string& shown) {
    // The unique_ptr closes the directory on every way out and doesn't call closedir for a null
    // handle.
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
    // Two raw names can read the same once shown, so a second match makes the answer ambiguous and
    // gives an empty string rather than a guess.
    return matches == 1 ? found : std::string();
}

} // namespace

FolderChoice::FolderChoice(std::vector<Drive> drives, std::string homeFolder, Files files)
    : drives_(std::move(drives)), home_(std::move(homeFolder)), listed_(files) {
    if (drives_.empty())
        drives_.push_back(Drive{"/", {}});
}

void FolderChoice::setDrives(std::vector<Drive> drives) {
    drives_ = std::move(drives);
    if (drives_.empty())
        drives_.push_back(Drive{"/", {}});
    // Positions may shift in the new list, so the index is worked out again from the folder.
    // lastFolderOnDrive_ needs no change, being keyed by mount point.
    driveIndex_ = folder_.empty() ? 0 : driveIndexFor(drives_, folder_);
}

FolderView FolderChoice::read(const std::vector<Drive>& drives, Files files,
                              const std::vector<std::string>& folders,
                              const std::atomic<bool>* dropped, const EarlyFiles& early) {
    // Holds the latest failure only, so with several unreadable folders the caller learns about
    // the last. Exceptions other than IoError leave at once without trying the next folder.
    std::exception_ptr failure;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].empty())
            continue;
        try {
            FolderView view;
            view.folder = normalizeFolder(folders[i]);
            view.driveIndex = drives.empty() ? 0 : driveIndexFor(drives, view.folder);
            // Captures view by reference and is handed on by pointer, so it has to outlive the
            // readFolder call; view.folder is already normalized by then.
            const std::function<void(NameList)> first = [&](NameList names) {
                early(view.folder, std::move(names));
            };
            ReadOptions options;
            options.early = early ? &first : nullptr;
            options.dropped = dropped;
            FolderContents contents = readFolder(view.folder, files, options);
            view.rows =
                folderRows(drives.empty() ? std::string("/") : drives[view.driveIndex].mountPoint,
                           view.folder, contents.subfolders);
            view.files = std::move(contents.files);
            // Counts skipped empty entries too: for {"", "/a"}, reading "/a" gives 1.
            view.tried = i;
            return view;
        } catch (const IoError&) {
            failure = std::current_exception(); // gone or unreadable: the next one
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    throw IoError(2); // nothing to read
}

void FolderChoice::apply(FolderView view) {
    // The view may have been read with a different drive list, so its index is clamped.
    // Subtracting 1 can't wrap, since drives_ is never empty.
    driveIndex_ = std::min(view.driveIndex, drives_.size() - 1);
    folder_ = std::move(view.folder);
    rows_ = std::move(view.rows);
    files_ = std::move(view.files);
    lastFolderOnDrive_[drives_[driveIndex_].mountPoint] = folder_;
}

std::vector<std::string> FolderChoice::driveFolders(std::size_t index) const {
    if (index >= drives_.size())
        return {};
    const std::string& mount = drives_[index].mountPoint;
    const auto last = lastFolderOnDrive_.find(mount);
    // With "/mnt/usb/music" remembered for "/mnt/usb" both are returned, in that order; if the
    // mount point itself was remembered, it is listed once so that it isn't read twice.
    if (last != lastFolderOnDrive_.end() && last->second != mount)
        return {last->second, mount};
    return {mount};
}

std::optional<std::string> FolderChoice::parentFolder() const {
    // The row just before the current one is taken as its parent, so this depends on the order
    // folderRows gives. Starting at 1 makes a current row 0 yield nullopt.
    for (std::size_t i = 1; i < rows_.size(); ++i)
        if (rows_[i].current)
            return rows_[i - 1].path;
    return std::nullopt;
}

void FolderChoice::show(const std::string& folder) {
    apply(read(drives_, listed_, {folder}));
}

void FolderChoice::showDrive(std::size_t index) {
    if (index < drives_.size())
        apply(read(drives_, listed_, driveFolders(index)));
}

bool FolderChoice::showParent() {
    const auto parent = parentFolder();
    if (parent)
        show(*parent);
    return parent.has_value();
}

std::optional<std::size_t> FolderChoice::showFirst(std::initializer_list<std::string> folders) {
    try {
        FolderView view = read(drives_, listed_, folders);
        const std::size_t index = view.tried;
        apply(std::move(view));
        return index;
    } catch (const IoError&) {
        return std::nullopt; // none could be shown
    }
}

std::string FolderChoice::typedPath(const std::string& typed) const {
    std::string path = typed;
    // Only a lone "~" or a leading "~/" means home: with home "/home/ann", "~/Music" becomes
    // "/home/ann/Music", while "~bob" is treated as a relative name.
    if (path == "~" || path.rfind("~/", 0) == 0)
        path = home_ + path.substr(1);
    else if (path.empty() || path[0] != '/')
        path = joinPath(folder_.empty() ? home_ : folder_, path);
    const std::string normal = normalizeFolder(path);

    // Walk down part by part, so that each part may be matched by its shown name.
    std::string found = "/";
    std::size_t start = 1;
    while (start < normal.size()) {
        // find gives npos for the last part, and min turns that into the end of the string.
        const std::size_t end = std::min(normal.find('/', start), normal.size());
        const std::string part = normal.substr(start, end - start);
        std::string next = joinPath(found, part);
        struct stat st {};
        // lstat makes a dangling link count as present, so its typed name is kept. The folder is
        // searched only on ENOENT; any other error leaves the part as typed for the caller's stat
        // to report.
        if (::lstat(next.c_str(), &st) != 0 && errno == ENOENT) {
            const std::string name = entryShownAs(found, part);
            if (!name.empty())
                next = joinPath(found, name);
        }
        // An unmatched part stays as typed and the walk goes on, so the result may name something
        // that doesn't exist yet.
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

FolderChoice::TypedFolder FolderChoice::lookTypedFolder(const std::string& typed) const {
    const std::string found = typedPath(typed);
    struct stat st {};
    if (::stat(found.c_str(), &st) != 0) {
        const int err = errno;
        // Only ENOENT counts as missing. A file in the middle of the path gives ENOTDIR, which is
        // thrown as code 3.
        if (err != ENOENT)
            throwIoError(err, found);
        struct stat up {};
        // For "new/sub" with no "new" in the folder shown, the stat of "new" fails and the answer
        // is MissingOnTheWay; for "new" alone it is Missing.
        const bool holderThere = ::stat(folderOf(found).c_str(), &up) == 0 && S_ISDIR(up.st_mode);
        return {holderThere ? TypedFolder::Kind::Missing : TypedFolder::Kind::MissingOnTheWay,
                found};
    }
    if (!S_ISDIR(st.st_mode))
        throw IoError(3); // a file where a folder is wanted, as typedFolder says
    return {TypedFolder::Kind::Folder, found};
}

std::string FolderChoice::typedFile(const std::string& typed) const {
    const std::string found = typedPath(typed);
    struct stat st {};
    if (::stat(found.c_str(), &st) != 0)
        throwIoError(errno, found);
    // stat follows links, so a link to a folder is refused as well; EISDIR becomes code 5.
    if (S_ISDIR(st.st_mode))
        throwIoError(EISDIR, found);
    return found;
}

std::string makeFolder(const std::string& parent, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw IoError(3);
    const std::string path = joinPath(parent, name);
    // The umask decides, as for any folder the user makes.
    if (::mkdir(path.c_str(), 0777) != 0) {
        // mkdir itself reports a taken name, so no earlier existence check can be outdated by
        // another process. A file or a link with that name also gives EEXIST.
        if (errno == EEXIST)
            throw NameTaken(name);
        throwIoError(errno, path);
    }
    return path;
}

} // namespace sonvero
