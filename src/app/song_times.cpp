/*
 * Tracks a song's elapsed time without asking the player: one start moment is kept, shifted by
 * pauses and seeks, and compared with the `now` that callers pass in. The selection and the
 * playing song each hold a request number, a length and a flag for whether the answer has come.
 * played() copies the first set into the second, so select() must come before it.
 */
#include "app/song_times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sonvero {

// NaN, infinity and negative lengths count as 0. 3725.9 is floored to 3725 and prints as 1:02:05.
std::string clockText(double seconds) {
    // Lengths past what a double counts in whole seconds exactly still print as a number.
    const double whole =
        std::isfinite(seconds) && seconds > 0 ? std::floor(std::min(seconds, 9e15)) : 0;
    const auto total = static_cast<unsigned long long>(whole);
    char text[48];
    if (total < 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                      total % 60);
    return text;
}

void SongTimes::select(std::uint64_t request) {
    selected_ = request;
    selectedLength_.reset();
    selectedKnown_ = false;
}

void SongTimes::lengthKnown(std::uint64_t request, std::optional<double> seconds) {
    if (request != 0 && request == selected_) {
        selectedLength_ = seconds;
        selectedKnown_ = true;
    }
    // Not an else: once played, the selected song and the playing one share a request, and both
    // need the answer.
    if (request != 0 && request == playing_) {
        playingLength_ = seconds;
        playingKnown_ = true;
    }
}

void SongTimes::played(Clock::time_point now) {
    pausedAt_.reset();
    playing_ = selected_;
    playingLength_ = selectedLength_;
    playingKnown_ = selectedKnown_;
    started_ = now;
}

void SongTimes::paused(Clock::time_point now) {
    if (started_ && !pausedAt_)
        pausedAt_ = now;
}

void SongTimes::resumed(Clock::time_point now) {
    // Moves the start on by the time spent paused: started at 100, held at 130, resumed at 150
    // gives 120, so 30 seconds have still elapsed.
    if (started_ && pausedAt_)
        *started_ += now - *pausedAt_;
    pausedAt_.reset();
}

void SongTimes::seeked(double seconds, Clock::time_point now) {
    if (!started_)
        return;
    // While paused, time stands at the hold, so the new start is counted back from there.
    const auto at = pausedAt_.value_or(now);
    started_ = at - std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(std::max(0.0, seconds)));
}

void SongTimes::stopped() {
    started_.reset();
    pausedAt_.reset();
    playing_ = 0;
    playingLength_.reset();
    playingKnown_ = false;
}

bool SongTimes::playing(Clock::time_point now) const {
    if (!started_ || playing_ == 0)
        return false;
    if (!playingKnown_)
        return true; // still being worked out: its answer decides
    return playingLength_ &&
           std::chrono::duration<double>(pausedAt_.value_or(now) - *started_).count() <
               *playingLength_;
}

std::string SongTimes::text(const std::string& prefix, Clock::time_point now) const {
    if (playing(now) && playingLength_) {
        // A tick that comes a little early still shows the second it stands for.
        const double elapsed =
            std::chrono::duration<double>(pausedAt_.value_or(now) - *started_).count() + 0.05;
        return clockText(std::min(elapsed, *playingLength_)) + " / " + clockText(*playingLength_);
    }
    if (selectedLength_)
        return prefix + clockText(*selectedLength_);
    return {};
}

} // namespace sonvero
