/*
 * Tracks two songs side by side, the selected and the playing one, each as a request number, a
 * length and whether the answer about the length has come. select() starts the first afresh,
 * played() copies it into the second, and lengthKnown() fills in whichever carries the answer's
 * number, so that answers to older requests fall through.
 */
#include "player/song_times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sonvero {

std::string clockText(double seconds) {
    // Lengths past what a double counts in whole seconds exactly still print as a number.
    const double whole =
        std::isfinite(seconds) && seconds > 0 ? std::floor(std::min(seconds, 9e15)) : 0;
    // The cap above also keeps this cast in range, and infinity and NaN have already become 0.
    // 3725 prints as 1:02:05.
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

// One answer can serve both songs, as they share a number after played(); 0 stands for no song and
// matches nothing.
void SongTimes::lengthKnown(std::uint64_t request, std::optional<double> seconds) {
    if (request != 0 && request == selected_) {
        selectedLength_ = seconds;
        selectedKnown_ = true;
    }
    if (request != 0 && request == playing_) {
        playingLength_ = seconds;
        playingKnown_ = true;
    }
}

void SongTimes::played() {
    started_ = true;
    playing_ = selected_;
    playingLength_ = selectedLength_;
    playingKnown_ = selectedKnown_;
}

void SongTimes::stopped() {
    started_ = false;
    playing_ = 0;
    playingLength_.reset();
    playingKnown_ = false;
}

bool SongTimes::playing() const {
    if (!started_ || playing_ == 0)
        return false;
    // Until the answer comes the song counts as playing; an answer without a length ends that.
    return !playingKnown_ || playingLength_.has_value();
}

std::optional<double> SongTimes::length() const {
    return playing() ? playingLength_ : selectedLength_;
}

std::string SongTimes::text(const std::string& prefix, std::optional<double> position) const {
    if (playing() && playingLength_) {
        // A tick that comes a little early still shows the second it stands for.
        const double at = std::max(0.0, position.value_or(0.0)) + 0.05;
        return clockText(std::min(at, *playingLength_)) + " / " + clockText(*playingLength_);
    }
    if (selectedLength_)
        return prefix + clockText(*selectedLength_);
    return {};
}

} // namespace sonvero
