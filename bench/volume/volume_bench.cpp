// Fifty quick Right presses on the volume slider: how long after the last press the system
// volume is full, and how long the slider's handler holds the user-interface thread per press,
// for the mixer opened at each step on that thread (as before) and for the live mixer's worker.
// Runs on a private sound server started with scripts/sound-server.sh.
#include "system/mixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sonvero::levelFromSlider;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Another client of the mixer that notes when the left channel first reads full.
class FullVolumeWatcher {
  public:
    FullVolumeWatcher() : thread_([this] { watch(); }) {
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FullVolumeWatcher() {
        stop_ = true;
        thread_.join();
    }
    // When the volume was first seen full, or nothing.
    std::optional<Clock::time_point> fullAt() const {
        const auto at = fullAt_.load();
        return at == Clock::time_point{} ? std::nullopt : std::optional(at);
    }

  private:
    void watch() {
        snd_mixer_t* mixer = nullptr;
        snd_mixer_open(&mixer, 0);
        snd_mixer_attach(mixer, "default");
        snd_mixer_selem_register(mixer, nullptr, nullptr);
        snd_mixer_load(mixer);
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_malloc(&id);
        snd_mixer_selem_id_set_name(id, "Master");
        snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id);
        snd_mixer_selem_id_free(id);
        long min = 0, max = 0;
        snd_mixer_selem_get_playback_volume_range(element, &min, &max);
        ready_ = true;
        std::vector<pollfd> fds(static_cast<std::size_t>(snd_mixer_poll_descriptors_count(mixer)));
        snd_mixer_poll_descriptors(mixer, fds.data(), static_cast<unsigned>(fds.size()));
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            snd_mixer_handle_events(mixer);
            long value = 0;
            snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &value);
            if (value >= max && fullAt_.load() == Clock::time_point{})
                fullAt_ = Clock::now();
        }
        snd_mixer_close(mixer);
    }

    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::atomic<Clock::time_point> fullAt_{Clock::time_point{}};
    std::thread thread_;
};

struct Result {
    double afterLastPress = -1; // ms, or -1 when full volume was never seen
    double longestPress = 0;    // ms the handler held the thread
};

// Presses come every `gap`, as key auto-repeat sends them; a press that finds the thread still
// busy waits for it, as queued key events do.
Result fiftyPresses(sonvero::Mixer& mixer, std::chrono::milliseconds gap) {
    run("pactl set-sink-volume nullsink 0%");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    FullVolumeWatcher watcher;
    Result result;
    const auto start = Clock::now();
    for (int press = 1; press <= 50; ++press) {
        std::this_thread::sleep_until(start + gap * (press - 1));
        const auto begin = Clock::now();
        mixer.setVolume(levelFromSlider(press), levelFromSlider(press));
        const std::chrono::duration<double, std::milli> held = Clock::now() - begin;
        result.longestPress = std::max(result.longestPress, held.count());
    }
    const auto lastPress = start + gap * 49;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!watcher.fullAt() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (const auto at = watcher.fullAt())
        result.afterLastPress = std::chrono::duration<double, std::milli>(*at - lastPress).count();
    return result;
}

} // namespace

int main() {
    snd_lib_error_set_handler(quietAlsaError);
    const std::string script = SONVERO_SOURCE_DIR "/scripts/sound-server.sh";
    const std::string out = run("sh " + script + " start");
    std::string dir, server;
    for (std::size_t begin = 0; begin < out.size();) {
        std::size_t end = out.find('\n', begin);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(begin, end - begin);
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
            if (name == "SONVERO_SOUND_DIR")
                dir = value;
            else if (name == "SONVERO_SOUND_SERVER")
                server = value;
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        begin = end + 1;
    }
    if (dir.empty()) {
        std::fprintf(stderr, "no sound server: %s\n", script.c_str());
        return 1;
    }
    std::printf("private sound server: %s\n", server.c_str());
    std::printf("%-28s %8s %18s %16s\n", "mixer", "gap", "full after last", "longest press");
    for (const int gapMs : {0, 20, 33}) {
        const auto gap = std::chrono::milliseconds(gapMs);
        for (int round = 0; round < 3; ++round) {
            const auto each = sonvero::makeAlsaMixer();
            const Result before = fiftyPresses(*each, gap);
            std::printf("%-28s %6d ms %15.0f ms %13.1f ms\n", "opened at each step (before)", gapMs,
                        before.afterLastPress, before.longestPress);
            const auto live = sonvero::makeLiveAlsaMixer();
            (void)live->leftVolume();
            const Result after = fiftyPresses(*live, gap);
            std::printf("%-28s %6d ms %15.0f ms %13.1f ms\n", "live (worker)", gapMs,
                        after.afterLastPress, after.longestPress);
        }
    }
    run("sh " + script + " stop " + dir);
    return 0;
}
