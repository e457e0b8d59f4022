#pragma once

#include "files/browser.h"

#include <map>
#include <string>
#include <vector>

namespace sonvero {

// What the folder picker shows and lets the user choose, without a window: the drives, the
// folder shown with its rows, and the folder a typed path names. Names stay raw bytes.
class FolderChoice {
  public:
    // An empty drive list stands in as "/" alone.
    FolderChoice(std::vector<Drive> drives, std::string homeFolder);

    const std::vector<Drive>& drives() const { return drives_; }
    std::size_t driveIndex() const { return driveIndex_; }
    // The folder shown; empty until one could be shown.
    const std::string& folder() const { return folder_; }
    const std::vector<FolderRow>& rows() const { return rows_; }
    const std::string& homeFolder() const { return home_; }

    // Shows `folder`. Throws IoError when it cannot be listed; what was shown stays.
    void show(const std::string& folder);
    // Shows the folder last shown on the drive at `index`, else its mount point (also when
    // the folder last shown there is gone). Throws IoError; what was shown stays.
    void showDrive(std::size_t index);
    // Shows the folder above the one shown, on the same drive; false at the drive's top.
    bool showParent();

    // The folder `typed` (UTF-8, as the user typed it) names, as raw bytes. Relative to the
    // folder shown; "~" is the home folder. A part that does not exist as typed matches an
    // entry whose shown name reads the same (a Latin-1 name typed as it is shown). Throws
    // IoError when the result is not an existing folder.
    std::string typedFolder(const std::string& typed) const;

  private:
    std::vector<Drive> drives_;
    std::string home_;
    std::size_t driveIndex_ = 0;
    std::string folder_;
    std::vector<FolderRow> rows_;
    std::map<std::string, std::string> lastFolderOnDrive_;
};

} // namespace sonvero
