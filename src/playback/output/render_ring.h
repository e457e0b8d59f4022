#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sonvero {

// Rendered stereo frames handed from one producer thread to one consumer thread without a lock,
// a wait or an allocation on either side. Counts only grow, so a full ring and an empty one
// never look alike.
class RenderRing {
  public:
    explicit RenderRing(std::size_t frames) : samples_(2 * frames), capacity_(frames) {}
    RenderRing(const RenderRing&) = delete;
    RenderRing& operator=(const RenderRing&) = delete;

    std::size_t capacity() const { return capacity_; }

    // Producer: frames that fit now.
    std::size_t room() const {
        return capacity_ - static_cast<std::size_t>(written_.load(std::memory_order_relaxed) -
                                                    read_.load(std::memory_order_acquire));
    }
    // Producer: appends `frames` frames of `in` (at most room()).
    void push(const float* in, std::size_t frames) {
        const std::uint64_t at = written_.load(std::memory_order_relaxed);
        copy(in, frames, at, [&](float* ring, const float* from, std::size_t count) {
            std::memcpy(ring, from, count * sizeof(float));
        });
        written_.store(at + frames, std::memory_order_release);
    }

    // Producer: what is in the ring now is dropped at the consumer's next pop; room() grows
    // once it is.
    void dropQueued() {
        dropTo_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
    }

    // Consumer: frames ready now.
    std::size_t ready() const {
        return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                        read_.load(std::memory_order_relaxed));
    }
    // Consumer: takes up to `frames` frames into `out`; how many it had. `afterDrop` tells
    // whether they are the first given since frames were dropped.
    std::size_t pop(float* out, std::size_t frames, bool& afterDrop) {
        std::uint64_t at = read_.load(std::memory_order_relaxed);
        const std::uint64_t dropTo = dropTo_.load(std::memory_order_acquire);
        if (dropTo > at) {
            at = dropTo;
            dropped_ = true;
        }
        const std::size_t count = std::min(
            frames, static_cast<std::size_t>(written_.load(std::memory_order_acquire) - at));
        copy(out, count, at, [&](float* ring, float* to, std::size_t n) {
            std::memcpy(to, ring, n * sizeof(float));
        });
        read_.store(at + count, std::memory_order_release);
        afterDrop = dropped_ && count > 0;
        if (count > 0)
            dropped_ = false;
        return count;
    }

    // Empties the ring; only while neither side runs.
    void clear() {
        read_.store(written_.load());
        dropped_ = false;
    }

  private:
    // Runs `move` on the one or two spans of the ring that `frames` frames from `at` cover.
    template <typename Pointer, typename Move>
    void copy(Pointer other, std::size_t frames, std::uint64_t at, Move move) {
        const std::size_t start = static_cast<std::size_t>(at % capacity_);
        const std::size_t first = std::min(frames, capacity_ - start);
        move(samples_.data() + 2 * start, other, 2 * first);
        if (frames > first)
            move(samples_.data(), other + 2 * first, 2 * (frames - first));
    }

    std::vector<float> samples_;
    std::size_t capacity_;
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropTo_{0};
    bool dropped_ = false; // the consumer's: a drop not yet followed by frames given
};

} // namespace sonvero
