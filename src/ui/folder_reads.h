#pragma once

#include "files/folder_choice.h"
#include "ui/off_thread.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonvero {

// Reads of folders off the window's thread, one at a time: a newer read drops an older one that
// has not answered (its reading ends early, its answer is never handed on).
class FolderReads {
  public:
    // Reads the first of `folders` that can be read, as `choice` lists them, and hands `done`
    // the answer, unless a newer read has begun since or `receiver` has gone. `early` gets, on
    // the window's thread, the first rows of a folder that takes long, until `done` has its
    // answer. True when the answer came in time (see runOffThread).
    bool read(QObject* receiver, const FolderChoice& choice, std::vector<std::string> folders,
              std::function<void(Answer<FolderView>)> done,
              std::function<void(const std::string& folder, NameList files)> early = {});

  private:
    std::uint64_t request_ = 0;
    std::uint64_t answered_ = 0;
    std::shared_ptr<std::atomic<bool>> drop_; // set: the read under way is of no use
};

// The drives of `mountsFile` (as listDrives finds them), with their labels when the drives
// answer at once; without them when one does not (a label is looked up at its mount point), and
// then `later`, when set, gets the labelled list once it comes, unless `receiver` has gone.
std::vector<Drive> drivesAtOnce(const std::string& mountsFile, const std::string& homeFolder,
                                QObject* receiver = nullptr,
                                std::function<void(std::vector<Drive>)> later = {});

} // namespace sonvero
