#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace sonvero {

// How long a handler waits for the file system before it returns and lets the answer come
// later: a normal disk answers well within it, so its events keep the order they always had.
inline constexpr std::chrono::milliseconds windowPatience{40};

// The object that queued answers of threads left behind are posted to: it lives as long as the
// program, so a thread that answers after the window has gone posts to something that exists.
QObject* answerPost();

// What a piece of work off the window's thread gave: its value, or what it threw.
template <typename T> struct Answer {
    std::optional<T> value;
    std::exception_ptr failure;
    bool late = false; // came after the caller had stopped waiting
    // The value; rethrows what the work threw.
    T take() {
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
};

// Runs `work` on a thread of its own that is never joined, so that a call stuck on a dead mount
// holds up nothing. Waits up to `patience` for it on the calling (user-interface) thread: an
// answer that comes by then goes to `done` at once, in the caller's order of events; a later one
// goes to `done` through a queued call on the user-interface thread, unless `receiver` has gone.
// True when the answer came in time (and `done` has run).
template <typename T>
bool runOffThread(QObject* receiver, std::chrono::milliseconds patience, std::function<T()> work,
                  std::function<void(Answer<T>)> done) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Answer<T>> answer;
        bool late = false; // the caller stopped waiting: the answer is posted
        std::function<void(Answer<T>)> done;
        QPointer<QObject> receiver;
    };
    answerPost(); // made here, on the user-interface thread
    auto shared = std::make_shared<Shared>();
    shared->done = std::move(done);
    shared->receiver = receiver;
    std::thread([shared, work = std::move(work)] {
        Answer<T> answer;
        try {
            answer.value.emplace(work());
        } catch (...) {
            answer.failure = std::current_exception();
        }
        std::lock_guard lock(shared->mutex);
        answer.late = shared->late;
        shared->answer = std::move(answer);
        if (!shared->late) {
            shared->ready.notify_all();
            return;
        }
        QMetaObject::invokeMethod(
            answerPost(),
            [shared] {
                if (shared->receiver)
                    shared->done(std::move(*shared->answer));
            },
            Qt::QueuedConnection);
    }).detach();

    std::unique_lock lock(shared->mutex);
    if (shared->ready.wait_for(lock, patience, [&] { return shared->answer.has_value(); })) {
        Answer<T> answer = std::move(*shared->answer);
        lock.unlock();
        shared->done(std::move(answer));
        return true;
    }
    shared->late = true;
    return false;
}

} // namespace sonvero
