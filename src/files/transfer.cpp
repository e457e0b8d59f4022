/*
 * Runs delete, copy and move as chains of steps: questions on the window's thread, file system
 * looks through lookThen, the copy through runCopy, and the outcome back at the window. A copy
 * passes from copyOrMove to startCopy, which asks its questions through askReplace, and ends in
 * copied; a move then goes on to removeQuietly. A step may run after the call that queued it has
 * returned, so later steps have error handlers of their own and carry paths and choices by value.
 */
#include "files/transfer.h"

#include "files/ioerror.h"
#include "language/language.h"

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

// An exception from the question reaches the caller, while one from the removal is shown by
// afterLook. An empty path returns without running `then`.
void Transfer::removeQuietly(const std::string& path, DeletionChoices choices,
                             std::function<void()> then) {
    if (path.empty())
        return;
    if (choices.askConfirmation && !user_.askDelete(path)) {
        if (then)
            then();
        return;
    }
    // Only the remover is reached off the window's thread: the Transfer may be gone by then.
    afterLook([this, remover = &remover_, path, choices,
               then = std::move(then)]() -> std::function<void()> {
        FileRemover::Result result =
            choices.useRecycleBin ? remover->moveToTrash(path) : remover->deleteForGood(path);
        return [this, result = std::move(result), then] {
            if (!result.ok)
                user_.showRemoveFailure(result.message);
            // Done after a failed removal too, and before `then`.
            user_.rereadFileList();
            if (then)
                then();
        };
    });
}

void Transfer::afterLook(std::function<std::function<void()>()> look) {
    user_.lookThen([this, look = std::move(look)]() -> std::function<void()> {
        std::function<void()> next;
        // lookThen expects a look that throws nothing. An exception is therefore stored and
        // becomes the next step, which rethrows it on the user-interface thread, where the handler
        // below can show it.
        try {
            next = look();
        } catch (...) {
            next = [failure = std::current_exception()] { std::rethrow_exception(failure); };
        }
        // The step may come once the handler that started the operation has returned.
        return [this, next = std::move(next)] {
            try {
                next();
            } catch (const std::exception& error) {
                user_.showError(error.what());
            }
        };
    });
}

void Transfer::copyFile(const std::string& source, DeletionChoices choices) {
    // Covers only what runs before the look is queued, such as the folder picker, and a look that
    // runs at once. Later errors are caught in afterLook and in startCopy's completion handler.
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
    // Both looks wait as long as the drive does.
    afterLook([this, source, destination, choices, move]() -> std::function<void()> {
        // Choosing the folder the file already lies in makes source and destination the same file.
        // Going on would replace it with itself and, in a move, then remove it.
        if (sameFile(source, destination))
            return [this] { user_.rereadFileList(); }; // nothing asked, removed or copied
        const DestinationState seen = inspectDestination(destination);
        return [this, source, destination, seen, choices, move] {
            startCopy(source, destination, seen, choices, move);
        };
    });
}

void Transfer::startCopy(const std::string& source, const std::string& destination,
                         DestinationState seen, DeletionChoices choices, bool move) {
    std::optional<CopyOptions> asked = askReplace(source, destination, seen, choices);
    if (!asked)
        return;
    CopyOptions options = *asked;
    // The source is given up only once the copy is on disk.
    options.durable = options.durable || move;

    // The copy may run on another thread after this method has returned, so it holds its own
    // strings and options and leaves `this` out. The completion handler runs on the user-interface
    // thread and does use `this`.
    user_.runCopy(
        [source, destination, options](CopyProgress& progress) {
            copyFileWithProgress(source, destination, progress, options);
        },
        [this, source, choices, move](std::exception_ptr failure) {
            // copied lets failures it does not handle escape, and afterLook's handler may be gone
            // by now, so they are shown here.
            try {
                copied(failure, source, choices, move);
            } catch (const std::exception& error) {
                user_.showError(error.what());
            }
        });
}

void Transfer::replaceThen(const std::string& source, const std::string& destination,
                           DeletionChoices choices, std::function<void(CopyOptions)> then) {
    afterLook(
        [this, source, destination, choices, then = std::move(then)]() -> std::function<void()> {
            const DestinationState seen = inspectDestination(destination);
            // `then` is copied into the step because the enclosing lambda is not mutable and its
            // captures are const.
            return [this, source, destination, seen, choices, then] {
                if (const auto options = askReplace(source, destination, seen, choices))
                    then(*options);
            };
        });
}

std::optional<CopyOptions> Transfer::askReplace(const std::string& source,
                                                const std::string& destination,
                                                DestinationState seen, DeletionChoices choices) {
    CopyOptions options;
    options.seen = seen;
    switch (options.seen->kind) {
    case DestinationState::Kind::NotRegular:
        // A folder, FIFO, socket or device is never written: no question, the copy's error.
        throwIoError(EACCES, destination);
    case DestinationState::Kind::File:
        // A No ends the operation before anything is written or removed.
        if (!user_.askOverwrite(source)) {
            user_.rereadFileList();
            return std::nullopt;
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
    // The old file is given up only once the new content is on disk.
    options.durable = options.old != OldDestination::None;
    return options;
}

void Transfer::copied(std::exception_ptr failure, const std::string& source,
                      DeletionChoices choices, bool move) {
    // Rethrown to sort failures by type. A cancel ends silently and NotTrashed gets its own box;
    // other exceptions leave this method for the handler in startCopy. In each case the source of
    // a move stays, because its removal comes after this block.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CopyCancelled&) {
            return; // called off: nothing more to do or say
        } catch (const NotTrashed& error) {
            user_.showRemoveFailure(error.what() +
                                    std::string(trashTexts(remover_.language()).notReplaced));
            user_.rereadFileList();
            return;
        }
    }
    if (move) {
        // The source goes under the same choices as a plain delete, so a move may ask about it.
        // After a No the source stays, and the callback still has the list read again so that it
        // reflects the finished copy.
        removeQuietly(source, choices, [this] { user_.rereadFileList(); });
        return;
    }
    user_.rereadFileList();
}

} // namespace sonvero
