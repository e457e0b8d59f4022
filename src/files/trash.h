#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace sonvero {

// Removes files, to the Trash or for good. Failures carry the layer's own message, which the
// window shows in the layer's message box.
class FileRemover {
  public:
    virtual ~FileRemover() = default;

    struct Result {
        bool ok = true;
        std::string message; // empty when ok
    };

    [[nodiscard]] virtual Result moveToTrash(const std::string& path) = 0;
    [[nodiscard]] virtual Result deleteForGood(const std::string& path) = 0;

    // The language of the messages, as the settings store it; English until set. Any thread.
    void setLanguage(const std::string& language) {
        std::lock_guard lock(languageMutex_);
        language_ = language;
    }
    std::string language() const {
        std::lock_guard lock(languageMutex_);
        return language_;
    }

  private:
    mutable std::mutex languageMutex_;
    std::string language_;
};

// The freedesktop.org Trash: $XDG_DATA_HOME/Trash, or $topdir/.Trash/$uid and
// $topdir/.Trash-$uid on other mounts. Environment read at each call. `user` names the $uid
// folders and must own every folder of the Trash; the program's own user unless a test that
// runs as root names another.
std::unique_ptr<FileRemover> makeFreedesktopRemover(uid_t user);
std::unique_ptr<FileRemover> makeFreedesktopRemover();

} // namespace sonvero
