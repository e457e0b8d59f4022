#pragma once

#include "files/browser.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvero {

// What one look at a folder found: all that a FolderChoice shows of it.
struct FolderView {
    std::string folder;
    std::size_t driveIndex = 0;
    std::vector<FolderRow> rows;
    NameList files;
    std::size_t tried = 0; // index of the folder read among those asked for
};

// What a picker or the main window shows and lets the user choose, without a window: the drives,
// the folder shown with its rows and its listed files, and what a typed path names. Names stay
// raw bytes. A move is worked out here, read by read() on any thread, and shown by apply().
class FolderChoice {
  public:
    // Which files the folder shown lists besides its folders.
    using Files = ListedFiles;
    // An empty drive list stands in as "/" alone.
    FolderChoice(std::vector<Drive> drives, std::string homeFolder, Files files = Files::None);

    const std::vector<Drive>& drives() const { return drives_; }
    // Drives looked at anew; the folder shown stays.
    void setDrives(std::vector<Drive> drives);
    Files listed() const { return listed_; }
    std::size_t driveIndex() const { return driveIndex_; }
    // The folder shown; empty until one could be shown.
    const std::string& folder() const { return folder_; }
    const std::vector<FolderRow>& rows() const { return rows_; }
    // The listed files of the folder shown, names only.
    const NameList& files() const { return files_; }
    const std::string& homeFolder() const { return home_; }

    // Gets, for a folder that takes long to read, the files found first (sorted) and its path.
    using EarlyFiles = std::function<void(const std::string& folder, NameList)>;
    // The first of `folders` that can be read, empty ones passed over, as `drives` and `files`
    // show it. A set `*dropped` ends the reading early. Throws the IoError of the last one
    // tried. Touches no FolderChoice: any thread.
    static FolderView read(const std::vector<Drive>& drives, Files files,
                           const std::vector<std::string>& folders,
                           const std::atomic<bool>* dropped = nullptr,
                           const EarlyFiles& early = {});
    // Shows what read() found.
    void apply(FolderView view);
    // Where the drive at `index` leads: the folder last shown on it, then its mount point.
    std::vector<std::string> driveFolders(std::size_t index) const;
    // The folder above the one shown, on the same drive; nullopt at the drive's top.
    std::optional<std::string> parentFolder() const;

    // Shows `folder`. Throws IoError when it cannot be listed; what was shown stays.
    void show(const std::string& folder);
    // Shows the folder last shown on the drive at `index`, else its mount point (also when
    // the folder last shown there is gone). Throws IoError; what was shown stays.
    void showDrive(std::size_t index);
    // Shows the folder above the one shown, on the same drive; false at the drive's top.
    bool showParent();
    // Shows the first of `folders` that can be shown, empty ones passed over; its index, or
    // nullopt when none could be (what was shown stays).
    std::optional<std::size_t> showFirst(std::initializer_list<std::string> folders);

    // The folder `typed` (UTF-8, as the user typed it) names, as raw bytes. Relative to the
    // folder shown; "~" is the home folder. A part that does not exist as typed matches an
    // entry whose shown name reads the same (a Latin-1 name typed as it is shown). Throws
    // IoError when the result is not an existing folder.
    std::string typedFolder(const std::string& typed) const;
    // What typedFolder finds, where a folder that does not exist is said rather than thrown.
    struct TypedFolder {
        enum class Kind {
            Folder,          // there
            Missing,         // not there; the folder that would hold it is
            MissingOnTheWay, // neither it nor the folder that would hold it is there
        };
        Kind kind = Kind::Folder;
        std::string path; // raw bytes
    };
    // Throws IoError for anything else typedFolder refuses.
    TypedFolder lookTypedFolder(const std::string& typed) const;
    // The file `typed` names, found as typedFolder finds folders. Throws IoError when the result
    // is not an existing file.
    std::string typedFile(const std::string& typed) const;

  private:
    // The path `typed` names, each part matched as typedFolder says; not checked.
    std::string typedPath(const std::string& typed) const;

    std::vector<Drive> drives_;
    std::string home_;
    std::size_t driveIndex_ = 0;
    std::string folder_;
    std::vector<FolderRow> rows_;
    Files listed_;
    NameList files_;
    std::map<std::string, std::string> lastFolderOnDrive_;
};

// Something already has the name a new folder was to get; the message is that name.
class NameTaken : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Makes the folder `name` (one name, raw bytes) in `parent` and returns its path. Throws
// IoError(3) for what is no folder's name ("", ".", "..", a "/" in it), NameTaken when something
// has the name already, IoError for any other failure.
std::string makeFolder(const std::string& parent, const std::string& name);

} // namespace sonvero
