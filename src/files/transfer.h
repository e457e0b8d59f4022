#pragma once

#include "files/fileops.h"
#include "files/trash.h"

#include <functional>
#include <optional>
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
    // Runs `copy` to its end and rethrows what it throws; the window keeps painting, takes no
    // input and shows the progress meanwhile. `copy` may run on another thread.
    virtual void runCopy(const std::function<void(CopyProgress&)>& copy) = 0;
};

// The two deletion choices, read afresh for every operation.
struct DeletionChoices {
    bool askConfirmation = false;
    bool useRecycleBin = false;
};

// Copy, Move and Delete of one selected file: which question comes when, what gives way before
// or after the copy, and what each failure leaves. Errors end the operation in the error box.
class Transfer {
  public:
    Transfer(TransferUser& user, FileRemover& remover) : user_(user), remover_(remover) {}

    void copyFile(const std::string& source, DeletionChoices choices);
    void moveFile(const std::string& source, DeletionChoices choices);
    // Asks (when set to), removes as chosen and reads the list again; an empty path does nothing.
    void removeFile(const std::string& path, DeletionChoices choices);

  private:
    void copyOrMove(const std::string& source, DeletionChoices choices, bool move);
    void removeQuietly(const std::string& path, DeletionChoices choices);

    TransferUser& user_;
    FileRemover& remover_;
};

} // namespace sonvero
