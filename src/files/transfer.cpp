#include "files/transfer.h"

#include "files/ioerror.h"

#include <cerrno>
#include <exception>

namespace sonvero {

void Transfer::removeFile(const std::string& path, DeletionChoices choices) {
    try {
        removeQuietly(path, choices);
    } catch (const std::exception& error) {
        user_.showError(error.what());
    }
}

void Transfer::removeQuietly(const std::string& path, DeletionChoices choices) {
    if (path.empty())
        return;
    if (choices.askConfirmation && !user_.askDelete(path))
        return;
    const FileRemover::Result result =
        choices.useRecycleBin ? remover_.moveToTrash(path) : remover_.deleteForGood(path);
    if (!result.ok)
        user_.showRemoveFailure(result.message);
    user_.rereadFileList();
}

void Transfer::copyFile(const std::string& source, DeletionChoices choices) {
    try {
        copyOrMove(source, choices, false);
    } catch (const std::exception& error) {
        user_.showError(error.what());
    }
}

void Transfer::moveFile(const std::string& source, DeletionChoices choices) {
    try {
        copyOrMove(source, choices, true);
    } catch (const std::exception& error) {
        user_.showError(error.what());
    }
}

void Transfer::copyOrMove(const std::string& source, DeletionChoices choices, bool move) {
    if (source.empty()) {
        user_.showChooseFile();
        return;
    }
    const std::optional<std::string> folder = user_.chooseFolder();
    if (!folder || folder->empty())
        return;
    const std::string destination = destinationPath(*folder, source);
    if (sameFile(source, destination)) {
        user_.rereadFileList(); // nothing asked, removed or copied
        return;
    }

    CopyOptions options;
    options.seen = inspectDestination(destination);
    switch (options.seen->kind) {
    case DestinationState::Kind::NotRegular:
        // A folder, FIFO, socket or device is never written: no question, the copy's error.
        throwIoError(EACCES, destination);
    case DestinationState::Kind::File:
        if (!user_.askOverwrite(source)) {
            user_.rereadFileList();
            return;
        }
        // The delete question for the old file comes now; it gives way only after the copy.
        if (choices.askConfirmation && !user_.askDelete(destination))
            options.old = OldDestination::WriteOver;
        else
            options.old =
                choices.useRecycleBin ? OldDestination::Trash : OldDestination::DeleteForGood;
        break;
    case DestinationState::Kind::Absent:
        break;
    }
    options.remover = &remover_;
    // The old file or the source is given up only once the copy is on disk.
    options.durable = move || options.old != OldDestination::None;

    try {
        user_.runCopy([&](CopyProgress& progress) {
            copyFileWithProgress(source, destination, progress, options);
        });
    } catch (const NotTrashed& error) {
        user_.showRemoveFailure(std::string(error.what()) + " It was not replaced.");
        user_.rereadFileList();
        return;
    }
    if (move)
        removeQuietly(source, choices);
    user_.rereadFileList();
}

} // namespace sonvero
