/*
 * Each load runs on a detached thread that tries a list of SoundFont paths and leaves the result
 * in a one-place standby for takeStandby(). Loads are numbered, and only the one still holding the
 * highest number when it ends may fill the standby or settle the state. A successful load leaves
 * the state Pending; it turns Ready when adopted() is called. One mutex guards the bookkeeping and
 * another the failure reports.
 */
#include "playback/synth/soundfont_loader.h"

#include <malloc.h>

#include <thread>
#include <utility>

namespace sonvero {

SoundFontLoader::SoundFontLoader(Settings settings, std::function<void()> finished,
                                 std::function<void()> changed)
    : settings_(std::move(settings)), finished_(std::move(finished)),
      soundFontChanged_(std::move(changed)) {}

void SoundFontLoader::choose(const std::string& chosen) {
    std::lock_guard lock(mutex_);
    chosen_ = chosen;
    // Else the first load, or the one under way, takes it, or its synthesizer is the newest.
    if (started_ && newestChoice_ != chosen && loadedChoice_ != chosen)
        request(chosen);
}

void SoundFontLoader::reload() {
    std::lock_guard lock(mutex_);
    // A start() that comes after this does nothing, as the first load has been asked for here.
    started_ = true;
    request(chosen_, false);
}

void SoundFontLoader::start() {
    std::lock_guard lock(mutex_);
    if (started_)
        return;
    started_ = true;
    request(chosen_);
}

void SoundFontLoader::onFailure(std::function<void(const std::string& path)> report) {
    std::lock_guard lock(reportMutex_);
    report_ = std::move(report);
    if (!report_)
        return;
    // Emptied as it is read, so each failure is handed over once, on the caller's thread. The
    // report runs with reportMutex_ held and must not call onFailure itself.
    for (const std::string& path : std::exchange(unreported_, {}))
        report_(path);
}

// With a choice "a" and a look-up giving x and y, the list is a, x, y. It reads only const
// settings, so load threads call it without the mutex.
std::vector<std::string> SoundFontLoader::candidates(const std::string& chosen) const {
    std::vector<std::string> list = settings_.soundFont.empty() ? findSoundFonts(settings_.folder)
                                                                : std::vector{settings_.soundFont};
    if (!chosen.empty())
        list.insert(list.begin(), chosen);
    return list;
}

void SoundFontLoader::reportFailure(const std::string& path) {
    std::lock_guard lock(reportMutex_);
    if (report_)
        report_(path);
    else
        unreported_.push_back(path);
}

void SoundFontLoader::request(const std::string& chosen, bool reportFailure) {
    const std::uint64_t number = ++newest_;
    newestChoice_ = chosen;
    loadedChoice_.reset();
    ++underWay_;
    // The thread is detached, so its shared pointer keeps the loader alive until the load ends;
    // the loader must therefore be owned by a shared_ptr.
    std::thread([self = shared_from_this(), chosen, number, reportFailure] {
        Synthesizer::Settings synth = self->settings_.synth;
        synth.soundFontChanged = self->soundFontChanged_;
        std::shared_ptr<Synthesizer> made = Synthesizer::load(self->candidates(chosen), synth);
        // Falling back to another candidate counts as a failure of the choice too, even though a
        // synthesizer was made.
        if (reportFailure && !chosen.empty() && (made == nullptr || made->soundFont() != chosen))
            self->reportFailure(chosen);
        bool newest = false;
        {
            std::lock_guard lock(self->mutex_);
            // If load 2 was requested while load 1 ran, load 1 finds newest_ at 2 and changes
            // neither the standby nor the state.
            newest = number == self->newest_ && !self->quitting_;
            if (number == self->newest_) {
                self->newestChoice_.reset();
                // Loaded as chosen: the same choice again has nothing to load.
                if (made != nullptr && (chosen.empty() || made->soundFont() == chosen))
                    self->loadedChoice_ = chosen;
            }
            // A failure after an adoption leaves the state Ready, since only Pending turns into
            // Failed.
            if (newest && made != nullptr)
                self->standby_ = std::move(made);
            else if (newest && self->state_ == State::Pending)
                self->state_ = State::Failed;
        }
        self->changed_.notify_all();
        // Before this load counts as done: whoever waits for the loads then finds its standby
        // handed on.
        if (newest && self->finished_)
            self->finished_();
        // What the load parsed and let go stays in this thread's malloc arena, which nothing
        // else reuses soon (the samples load on other threads): handed back to the system.
        ::malloc_trim(0);
        {
            std::lock_guard lock(self->mutex_);
            --self->underWay_;
        }
        // Wakes waitLoads, whose count has only now dropped; the earlier notification was for
        // waitSettled.
        self->changed_.notify_all();
        made.reset(); // a superseded synthesizer goes here, off the sequencer's thread
    }).detach();
}

std::shared_ptr<Synthesizer> SoundFontLoader::takeStandby() {
    std::lock_guard lock(mutex_);
    return std::exchange(standby_, nullptr);
}

void SoundFontLoader::adopted(const std::string& soundFont) {
    {
        std::lock_guard lock(mutex_);
        inUse_ = soundFont;
        state_ = State::Ready;
    }
    changed_.notify_all();
}

SoundFontLoader::State SoundFontLoader::waitSettled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::Pending; });
    return state_;
}

std::string SoundFontLoader::inUse() {
    std::lock_guard lock(mutex_);
    return inUse_;
}

bool SoundFontLoader::waitLoads(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return underWay_ == 0; });
}

bool SoundFontLoader::loading() {
    std::lock_guard lock(mutex_);
    return underWay_ > 0;
}

// Loads under way are not stopped here: they run on and still count for waitLoads.
void SoundFontLoader::quit() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    standby_.reset();
}

} // namespace sonvero
