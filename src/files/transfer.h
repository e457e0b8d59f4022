#pragma once

#include "files/fileops.h"
#include "files/trash.h"

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace sonvero {

// What Copy, Move and Delete ask of the person at the window; the window answers with its
// boxes. Called on the user-interface thread, in the order the operations need them.
class TransferUser {
  public:
    virtual ~TransferUser() = default;
    virtual void showChooseFile() = 0; // the choose-a-file message
    // The folder picker: the chosen folder, or nullopt after a cancel.
    virtual std::optional<std::string> chooseFolder() = 0;
    virtual bool askOverwrite(const std::string& source) = 0;       // true only for Yes
    virtual bool askDelete(const std::string& path) = 0;            // true only for Yes
    virtual void showError(const std::string& message) = 0;         // the error box
    virtual void showRemoveFailure(const std::string& message) = 0; // the Trash layer's box
    virtual void rereadFileList() = 0;
    // Starts `copy` (on another thread, or at once) and hands `done` what it threw, null after a
    // complete copy, on the user-interface thread. The window shows the progress meanwhile and
    // may call the copy off: `done` then gets CopyCancelled.
    virtual void runCopy(std::function<void(CopyProgress&)> copy,
                         std::function<void(std::exception_ptr)> done) = 0;
    // Runs `look` (calls a drive may hold up; it throws nothing) and then, on the user-interface
    // thread, what it hands back. A window runs the look off its thread, so that a drive that does
    // not answer does not hold it up; by default it runs at once.
    virtual void lookThen(std::function<std::function<void()>()> look) { look()(); }
};

// The person called a copy off: it ends as a failed copy does, and nothing is shown.
class CopyCancelled : public std::runtime_error {
  public:
    CopyCancelled() : std::runtime_error("copy cancelled") {}
};

// The two deletion choices, read afresh for every operation.
struct DeletionChoices {
    bool askConfirmation = false;
    bool useRecycleBin = false;
};

// Copy, Move and Delete of one selected file: which question comes when, what gives way before
// or after the copy, and what each failure leaves. Errors end the operation in the error box.
// A copy's end comes back later: the Transfer must outlive the copies it starts.
class Transfer {
  public:
    Transfer(TransferUser& user, FileRemover& remover) : user_(user), remover_(remover) {}

    void copyFile(const std::string& source, DeletionChoices choices);
    void moveFile(const std::string& source, DeletionChoices choices);
    // Asks (when set to), removes as chosen and reads the list again; an empty path does nothing.
    void removeFile(const std::string& path, DeletionChoices choices);
    // Looks at `destination` through the user's lookThen, then asks the questions before new
    // content for `source` is written there (see askReplace) and hands `then` the options to
    // write with; nothing after a No. Something that is not a file at `destination` ends in the
    // error box.
    void replaceThen(const std::string& source, const std::string& destination,
                     DeletionChoices choices, std::function<void(CopyOptions)> then);

  private:
    // The overwrite question (naming `source`) and the delete question for the old file, with
    // what was at `destination` read already. The options to write with, or nullopt after a No
    // (the list is read again). Throws IoError when something that is not a file has the name.
    std::optional<CopyOptions> askReplace(const std::string& source, const std::string& destination,
                                          DestinationState seen, DeletionChoices choices);
    void copyOrMove(const std::string& source, DeletionChoices choices, bool move);
    void startCopy(const std::string& source, const std::string& destination, DestinationState seen,
                   DeletionChoices choices, bool move);
    void copied(std::exception_ptr failure, const std::string& source, DeletionChoices choices,
                bool move);
    // `then` follows the re-read, also after a No to the delete question.
    void removeQuietly(const std::string& path, DeletionChoices choices,
                       std::function<void()> then = {});
    // Runs `look` through the user's lookThen; what it or the step it hands back throws ends the
    // operation in the error box.
    void afterLook(std::function<std::function<void()>()> look);

    TransferUser& user_;
    FileRemover& remover_;
};

} // namespace sonvero
