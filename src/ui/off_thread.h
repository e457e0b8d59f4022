#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

namespace detail {

// One call's answer, handed from the thread that works to the caller that waits for it.
template <typename T> class OffThreadCall {
  public:
    OffThreadCall(QObject* receiver, std::function<void(Answer<T>)> done)
        : done_(std::move(done)), receiver_(receiver) {}

    // On the working thread: what `work` gives or throws.
    static Answer<T> run(const std::function<T()>& work) {
        Answer<T> answer;
        try {
            answer.value.emplace(work());
        } catch (...) {
            answer.failure = std::current_exception();
        }
        return answer;
    }

    // On the working thread: hands `answer` over, at once to a caller still waiting, else
    // through a queued call on the user-interface thread.
    static void deliver(const std::shared_ptr<OffThreadCall>& call, Answer<T> answer) {
        std::lock_guard lock(call->mutex_);
        answer.late = call->late_;
        call->answer_ = std::move(answer);
        if (!call->late_) {
            call->ready_.notify_all();
            return;
        }
        QMetaObject::invokeMethod(
            answerPost(),
            [call] {
                if (call->receiver_)
                    call->done_(std::move(*call->answer_));
            },
            Qt::QueuedConnection);
    }

    // On the user-interface thread: true when the answer came within `patience` (and `done` ran).
    bool await(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        if (ready_.wait_for(lock, patience, [&] { return answer_.has_value(); })) {
            Answer<T> answer = std::move(*answer_);
            lock.unlock();
            done_(std::move(answer));
            return true;
        }
        late_ = true;
        return false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Answer<T>> answer_;
    bool late_ = false; // the caller stopped waiting: the answer is posted
    std::function<void(Answer<T>)> done_;
    QPointer<QObject> receiver_;
};

} // namespace detail

// Runs `work` on a thread of its own that is never joined, so that a call stuck on a dead mount
// holds up nothing. Waits up to `patience` for it on the calling (user-interface) thread: an
// answer that comes by then goes to `done` at once, in the caller's order of events; a later one
// goes to `done` through a queued call on the user-interface thread, unless `receiver` has gone.
// True when the answer came in time (and `done` has run).
template <typename T>
bool runOffThread(QObject* receiver, std::chrono::milliseconds patience, std::function<T()> work,
                  std::function<void(Answer<T>)> done) {
    answerPost(); // made here, on the user-interface thread
    auto call = std::make_shared<detail::OffThreadCall<T>>(receiver, std::move(done));
    std::thread([call, work = std::move(work)] {
        detail::OffThreadCall<T>::deliver(call, detail::OffThreadCall<T>::run(work));
    }).detach();
    return call->await(patience);
}

// runOffThread for work of one purpose that newer work makes pointless (the size of the song
// selected): at most one thread per lane (a drive), never joined. Work asked while the lane's
// thread is still busy (a drive that does not answer) waits for it in place of the work waiting
// before, which is dropped without an answer. User-interface thread only.
template <typename T> class LatestOffThread {
  public:
    bool run(QObject* receiver, std::chrono::milliseconds patience, const std::string& lane,
             std::function<T()> work, std::function<void(Answer<T>)> done) {
        answerPost();
        auto call = std::make_shared<detail::OffThreadCall<T>>(receiver, std::move(done));
        std::shared_ptr<Lane>& found = lanes_[lane];
        if (!found)
            found = std::make_shared<Lane>();
        bool start = false;
        {
            std::lock_guard lock(found->mutex);
            found->waiting = Job{std::move(work), call};
            start = !std::exchange(found->busy, true);
        }
        if (start)
            std::thread([lane = found] { drain(lane); }).detach();
        return call->await(patience);
    }

  private:
    struct Job {
        std::function<T()> work;
        std::shared_ptr<detail::OffThreadCall<T>> call;
    };
    // Shared with its thread, which may outlive the owner.
    struct Lane {
        std::mutex mutex;
        std::optional<Job> waiting;
        bool busy = false; // a thread runs or is about to take `waiting`
    };
    static void drain(const std::shared_ptr<Lane>& lane) {
        Job job;
        {
            std::lock_guard lock(lane->mutex);
            job = std::move(*lane->waiting);
            lane->waiting.reset();
        }
        for (;;) {
            Answer<T> answer = detail::OffThreadCall<T>::run(job.work);
            std::optional<Job> next;
            {
                std::lock_guard lock(lane->mutex);
                next = std::exchange(lane->waiting, std::nullopt);
                lane->busy = next.has_value();
            }
            // Handed over once the lane is free: work asked after this answer gets a thread of
            // its own, never this one.
            detail::OffThreadCall<T>::deliver(job.call, std::move(answer));
            if (!next)
                return;
            job = std::move(*next);
        }
    }

    std::map<std::string, std::shared_ptr<Lane>> lanes_;
};

} // namespace sonvero
