#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace sonvero {

// Works on the latest of its requests, each naming a file, on a thread of its own. A request
// that has not started is replaced by a newer one, and a newer one also drops the answer of the
// work under way (its `dropped` flag turns true, so that it may stop early). Each answer names
// its request and comes from that thread; none comes once the object is destroyed.
template <typename Result> class LatestRequest {
  public:
    using Work = std::function<Result(const std::string& path, const std::atomic<bool>& dropped)>;
    using Done = std::function<void(std::uint64_t request, Result result)>;

    LatestRequest(Work work, Done done) : state_(std::make_shared<State>()) {
        state_->work = std::move(work);
        state_->done = std::move(done);
        worker_ = std::thread([state = state_] { run(state); });
    }
    // Drops the work under way; a work that does not stop soon (a file on a drive that does
    // not answer) is left to end on its own.
    ~LatestRequest() {
        std::unique_lock lock(state_->mutex);
        state_->quitting = true;
        state_->dropped = true;
        state_->done = nullptr; // taken under the lock: no answer once this returns
        state_->wake.notify_all();
        if (state_->wake.wait_for(lock, stopWait, [this] { return state_->finished; })) {
            lock.unlock();
            worker_.join();
        } else {
            worker_.detach();
        }
    }
    LatestRequest(const LatestRequest&) = delete;
    LatestRequest& operator=(const LatestRequest&) = delete;

    // The request's number, counted from 1.
    std::uint64_t request(const std::string& path) {
        std::uint64_t number = 0;
        {
            std::lock_guard lock(state_->mutex);
            number = ++state_->lastRequest;
            state_->next = {number, path};
            state_->dropped = true;
        }
        state_->wake.notify_all();
        return number;
    }

  private:
    // How long the program's end waits for a work to notice that it is no longer wanted.
    static constexpr std::chrono::milliseconds stopWait{200};

    struct State {
        Work work;
        Done done;
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<std::pair<std::uint64_t, std::string>> next;
        std::uint64_t lastRequest = 0;
        bool quitting = false;
        bool finished = false;
        std::atomic<bool> dropped{false};
    };

    static void run(const std::shared_ptr<State>& state) {
        for (;;) {
            std::pair<std::uint64_t, std::string> job;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->quitting || state->next.has_value(); });
                if (state->quitting) {
                    state->finished = true;
                    state->wake.notify_all();
                    return;
                }
                job = std::move(*state->next);
                state->next.reset();
                state->dropped = false;
            }
            Result result = state->work(job.second, state->dropped);
            std::lock_guard lock(state->mutex);
            if (state->dropped || !state->done)
                continue; // a newer request replaces it, or the program ends
            state->done(job.first, std::move(result));
        }
    }

    std::shared_ptr<State> state_; // shared with the thread, which may outlive this object
    std::thread worker_;
};

} // namespace sonvero
