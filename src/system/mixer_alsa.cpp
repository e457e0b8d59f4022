/*
 * Reads and sets ALSA's Master volume, either through a mixer opened for each call or through one
 * that a worker thread keeps open. Both rest on MasterControl, which maps the control's own range
 * to 0..65535. In the live variant setVolume() leaves the levels in pending_ and signals an
 * eventfd; the worker polls it together with ALSA's descriptors, writes the levels and passes
 * changes made elsewhere to the watch callback. It remembers its own recent writes, so that their
 * returning events are not taken for such changes.
 */
#include "system/mixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvero {

namespace {

// Signed and 64 bits wide, so that a level times a control's range has room before the division.
constexpr std::int64_t fullLevel = 65535;

// ALSA prints its own error lines on stderr; a missing device is normal here, so say nothing.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// An open mixer on ALSA's "default" device with its Master playback control, closed on leaving.
class MasterControl {
  public:
    // Each early return leaves element_ null, which is what usable() tests; a mixer opened by then
    // is still closed by the destructor.
    MasterControl() {
        snd_lib_error_set_handler(quietAlsaError);
        if (snd_mixer_open(&mixer_, 0) < 0) {
            mixer_ = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer_, "default") < 0 ||
            snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 || snd_mixer_load(mixer_) < 0)
            return;
        snd_mixer_selem_id_t* id = nullptr;
        if (snd_mixer_selem_id_malloc(&id) < 0)
            return;
        snd_mixer_selem_id_set_name(id, "Master");
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_elem_t* element = snd_mixer_find_selem(mixer_, id);
        snd_mixer_selem_id_free(id);
        if (element == nullptr || !snd_mixer_selem_has_playback_volume(element))
            return;
        long min = 0;
        long max = 0;
        // An empty range is refused because level() divides by max - min.
        if (snd_mixer_selem_get_playback_volume_range(element, &min, &max) < 0 || max <= min)
            return;
        element_ = element;
        min_ = min;
        max_ = max;
    }
    ~MasterControl() {
        if (mixer_ != nullptr)
            snd_mixer_close(mixer_);
    }
    MasterControl(const MasterControl&) = delete;
    MasterControl& operator=(const MasterControl&) = delete;

    // Must be true before mono(), level(), left() or set() is called: they hand element_ to ALSA
    // unchecked.
    bool usable() const { return element_ != nullptr; }
    bool mono() const { return snd_mixer_selem_is_playback_mono(element_) != 0; }

    std::optional<std::uint16_t> level(snd_mixer_selem_channel_id_t channel) const {
        long raw = 0;
        if (snd_mixer_selem_get_playback_volume(element_, channel, &raw) < 0)
            return std::nullopt;
        // A sound server may go above its nominal full volume; that still reads as full.
        const std::int64_t clamped = std::clamp<std::int64_t>(raw, min_, max_);
        const std::int64_t range = std::int64_t{max_} - min_;
        // Half the range is added to round to the nearest level: with a range of 0..100, raw 50
        // gives (3276750 + 50) / 100 = 32768.
        return static_cast<std::uint16_t>(((clamped - min_) * fullLevel + range / 2) / range);
    }

    // The way back from level(), rounded likewise: with a range of 0..100, 32768 gives (3276800 +
    // 32767) / 65535 = 50.
    long raw(std::uint16_t level) const {
        const std::int64_t range = std::int64_t{max_} - min_;
        return static_cast<long>(min_ + (level * range + fullLevel / 2) / fullLevel);
    }

    // The left channel (a mono control's only one).
    std::optional<std::uint16_t> left() const {
        return level(mono() ? SND_MIXER_SCHN_MONO : SND_MIXER_SCHN_FRONT_LEFT);
    }

    void set(std::uint16_t left, std::uint16_t right) {
        if (mono()) {
            snd_mixer_selem_set_playback_volume_all(element_, raw(left));
            return;
        }
        snd_mixer_selem_set_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, raw(left));
        if (snd_mixer_selem_has_playback_channel(element_, SND_MIXER_SCHN_FRONT_RIGHT))
            snd_mixer_selem_set_playback_volume(element_, SND_MIXER_SCHN_FRONT_RIGHT, raw(right));
    }

    snd_mixer_t* handle() const { return mixer_; }

  private:
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* element_ = nullptr;
    long min_ = 0;
    long max_ = 0;
};

// Opens the mixer at each call: the volume is read once at start-up and set only on slider moves,
// and a sound server that restarts in between is picked up again.
class AlsaMixer : public Mixer {
  public:
    std::optional<std::uint16_t> leftVolume() override {
        MasterControl master;
        if (!master.usable())
            return std::nullopt;
        return master.left();
    }

    void setVolume(std::uint16_t left, std::uint16_t right) override {
        MasterControl master;
        if (master.usable())
            master.set(left, right);
    }
};

using Clock = std::chrono::steady_clock;

// mutex_ guards what callers and the worker exchange, callbackMutex_ guards the callback, and
// master_ with the fields after it is touched by the worker alone, without a lock.
class LiveAlsaMixer : public Mixer {
  public:
    LiveAlsaMixer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        auto first = firstRead_.get_future();
        first_ = first.share();
        // Started in the body, when all members exist and the future has been taken, because run()
        // uses them at once.
        worker_ = std::thread([this] { run(); });
    }

    ~LiveAlsaMixer() override {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        // Signalled after quitting_ is set, so the worker finds it when poll returns. The
        // descriptor is closed only after the join, since the worker polls and reads it until
        // then.
        wake();
        worker_.join();
        if (wake_ >= 0)
            ::close(wake_);
    }

    std::optional<std::uint16_t> leftVolume() override {
        {
            std::lock_guard lock(mutex_);
            if (!firstTaken_) {
                firstTaken_ = true;
                // Waiting with mutex_ held cannot deadlock: the worker fulfils the promise before
                // it first takes that lock.
                return first_.get();
            }
        }
        // Later calls open a control of their own, because master_ belongs to the worker.
        MasterControl master;
        if (!master.usable())
            return std::nullopt;
        return master.left();
    }

    void setVolume(std::uint16_t left, std::uint16_t right) override {
        {
            std::lock_guard lock(mutex_);
            pending_ = {left, right};
        }
        wake();
    }

    void watch(std::function<void(std::uint16_t)> changed) override {
        // report() holds this lock during the callback, so the swap waits for a call under way.
        // For the same reason the callback must not call watch() itself.
        std::lock_guard lock(callbackMutex_);
        changed_ = std::move(changed);
    }

  private:
    // Our own writes come back as events, maybe late and after newer writes: a level written
    // this recently is taken for such an echo.
    static constexpr auto echoWindow = std::chrono::milliseconds(1000);
    // Once writes stop, one more read after this long catches a change the echo rule hid.
    static constexpr auto settleDelay = std::chrono::milliseconds(500);
    // Without a mixer, tries to open it again after 1 s, then less and less often.
    static constexpr auto firstRetry = std::chrono::milliseconds(1000);
    static constexpr auto lastRetry = std::chrono::milliseconds(60000);

    void wake() {
        if (wake_ < 0)
            return;
        const std::uint64_t one = 1;
        // The eventfd adds up what is written, so several wakes before the worker reads end in a
        // single pass.
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }

    // A failure sets the next attempt by the current delay and then doubles it: 1, 2, 4, 8, 16, 32
    // and from then on 60 s. Success goes back to 1 s.
    bool open() {
        master_ = std::make_unique<MasterControl>();
        if (!master_->usable()) {
            master_.reset();
            nextOpen_ = Clock::now() + retry_;
            retry_ = std::min<std::chrono::milliseconds>(retry_ * 2, lastRetry);
            return false;
        }
        retry_ = firstRetry;
        return true;
    }

    void report(std::uint16_t level) {
        std::lock_guard lock(callbackMutex_);
        if (changed_)
            changed_(level);
    }

    // A level read from the control: reported when it is news and not an echo of ours.
    void observed(std::uint16_t level, Clock::time_point now) {
        if (known_ && *known_ == level)
            return;
        // All recent writes count, not just the last: after writing 200 and then 300, a late
        // reading of 200 is still ours. known_ stays as it was, so the settled read can tell
        // whether the level really changed.
        for (const auto& [when, written] : written_)
            if (written == level && now - when < echoWindow)
                return;
        known_ = level;
        report(level);
    }

    void write(std::pair<std::uint16_t, std::uint16_t> levels, Clock::time_point now) {
        // New levels bring an attempt to open at once, without waiting for nextOpen_; if it fails,
        // they are dropped.
        if (!master_ && !open())
            return;
        master_->set(levels.first, levels.second);
        // Read back because the control has its own steps: with a range of 0..100, 33000 is stored
        // as 50 and reads as 32768. Remembering 33000 would make our own echo look like news.
        const auto level = master_->left();
        if (!level)
            return;
        known_ = *level;
        written_.emplace_back(now, *level);
        // The entry just added has age 0, so the loop stops there at the latest and front() is
        // never called on an empty deque.
        while (written_.size() > 64 || now - written_.front().first >= echoWindow)
            written_.pop_front();
        // Each write moves the settled read further off, so it comes after the last of a series.
        settleAt_ = now + settleDelay;
    }

    int timeoutMs(Clock::time_point now) const {
        std::optional<Clock::time_point> at;
        if (settleAt_)
            at = settleAt_;
        if (!master_ && (!at || nextOpen_ < *at))
            at = nextOpen_;
        // With no time to wait for, poll waits for a descriptor alone.
        if (!at)
            return -1;
        // Rounded up, since 0.4 ms truncated to 0 would make poll return at once, again and again,
        // until the time came. A time already past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - now).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    void run() {
        const bool opened = open();
        if (opened)
            known_ = master_->left();
        // Fulfilled with nullopt when there is no mixer, so that the first leftVolume() does not
        // wait forever.
        firstRead_.set_value(known_);
        std::vector<pollfd> fds;
        for (;;) {
            // Rebuilt on each pass, as the mixer may have been closed or opened since. The eventfd
            // stays at index 0 and ALSA's descriptors start at 1.
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            if (master_) {
                const int count = snd_mixer_poll_descriptors_count(master_->handle());
                if (count > 0) {
                    fds.resize(1 + static_cast<std::size_t>(count));
                    if (snd_mixer_poll_descriptors(master_->handle(), &fds[1],
                                                   static_cast<unsigned>(count)) < 0)
                        fds.resize(1);
                }
            }
            const int ready = ::poll(fds.data(), fds.size(), timeoutMs(Clock::now()));
            const auto now = Clock::now();
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                std::uint64_t count = 0;
                // Resets the counter, without which poll would keep returning at once. It comes
                // before pending_ is taken, so a wake arriving in between costs an extra pass and
                // loses no levels.
                [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
            }
            std::optional<std::pair<std::uint16_t, std::uint16_t>> levels;
            bool quitting = false;
            {
                std::lock_guard lock(mutex_);
                levels = pending_;
                pending_.reset();
                quitting = quitting_;
            }
            // Comes before the quit test, so that levels handed over just before destruction are
            // still written.
            if (levels)
                write(*levels, now);
            if (quitting)
                break;
            // When write() has only just opened the control, fds holds the eventfd alone and there
            // are no ALSA results to handle.
            if (master_ && ready > 0 && fds.size() > 1)
                handleEvents(fds, now);
            if (!master_ && now >= nextOpen_ && open())
                reopened();
            if (master_ && settleAt_ && now >= *settleAt_) {
                settleAt_.reset();
                // Forgotten first, so that observed() compares with known_ alone. If we wrote 200
                // and then 300, and another program went back to 200, the event was taken for an
                // echo; here 200 gets reported.
                written_.clear();
                if (const auto level = master_->left())
                    observed(*level, now);
            }
        }
        master_.reset();
    }

    void handleEvents(std::vector<pollfd>& fds, Clock::time_point now) {
        unsigned short revents = 0;
        // ALSA has to translate the poll results of its descriptors; their raw flags need not mean
        // what they seem to.
        if (snd_mixer_poll_descriptors_revents(
                master_->handle(), &fds[1], static_cast<unsigned>(fds.size() - 1), &revents) < 0 ||
            (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            master_.reset(); // the server went away: try again later
            // Counted from now, as the old nextOpen_ may be long past and would let run() reopen
            // in this same pass.
            nextOpen_ = now + retry_;
            return;
        }
        if ((revents & POLLIN) == 0)
            return;
        // Takes in the waiting events and brings the control's values up to date, so the level is
        // read only afterwards.
        if (snd_mixer_handle_events(master_->handle()) < 0) {
            master_.reset();
            nextOpen_ = now + retry_;
            return;
        }
        if (const auto level = master_->left())
            observed(*level, now);
    }

    // The mixer is back after it was gone: whatever the volume is now gets reported.
    void reopened() {
        // known_ outlives the lost mixer, so a level equal to it brings no call.
        if (const auto level = master_->left())
            observed(*level, Clock::now());
    }

    const int wake_;
    std::thread worker_;
    std::promise<std::optional<std::uint16_t>> firstRead_;
    std::shared_future<std::optional<std::uint16_t>> first_;

    std::mutex mutex_; // guards the three below
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_;
    bool quitting_ = false;
    bool firstTaken_ = false;

    std::mutex callbackMutex_;
    std::function<void(std::uint16_t)> changed_;

    // The worker's own.
    std::unique_ptr<MasterControl> master_;
    // The left level last reported, written or read at the start; empty until there is one.
    std::optional<std::uint16_t> known_;
    // Oldest first, which the trimming from the front in write() relies on.
    std::deque<std::pair<Clock::time_point, std::uint16_t>> written_;
    std::optional<Clock::time_point> settleAt_;
    // Looked at only while master_ is null.
    Clock::time_point nextOpen_{};
    std::chrono::milliseconds retry_ = firstRetry;
};

class NullMixer : public Mixer {
  public:
    std::optional<std::uint16_t> leftVolume() override { return std::nullopt; }
    void setVolume(std::uint16_t, std::uint16_t) override {}
};

} // namespace

std::unique_ptr<Mixer> makeAlsaMixer() {
    return std::make_unique<AlsaMixer>();
}

std::unique_ptr<Mixer> makeLiveAlsaMixer() {
    return std::make_unique<LiveAlsaMixer>();
}

std::unique_ptr<Mixer> makeNullMixer() {
    return std::make_unique<NullMixer>();
}

int sliderFromLevel(std::uint16_t left) {
    // Truncation keeps 50 for the full level alone: 65534 gives 3276700 / 65535 = 49.
    return static_cast<int>(left * 50L / fullLevel);
}

std::uint16_t levelFromSlider(int position) {
    // Both directions truncate, so a position may come back one lower: 25 gives 32767, which
    // sliderFromLevel() turns into 24.
    return static_cast<std::uint16_t>(std::clamp(position, 0, 50) * fullLevel / 50);
}

} // namespace sonvero
