#include "playback/mixer.h"

#include <future>
#include <mutex>

namespace sonvero {

namespace {

class PrefetchingMixer : public Mixer {
  public:
    explicit PrefetchingMixer(std::unique_ptr<Mixer> mixer)
        : mixer_(std::move(mixer)),
          first_(std::async(std::launch::async, [this] { return mixer_->leftVolume(); })) {}

    // The read may still run: the destructor of the future waits for it.
    ~PrefetchingMixer() override {
        if (first_.valid())
            first_.wait();
    }

    std::optional<std::uint16_t> leftVolume() override {
        if (first_.valid())
            return first_.get();
        return mixer_->leftVolume();
    }

    void setVolume(std::uint16_t left, std::uint16_t right) override {
        if (first_.valid())
            first_.wait(); // one mixer call at a time
        mixer_->setVolume(left, right);
    }

  private:
    std::unique_ptr<Mixer> mixer_;
    std::future<std::optional<std::uint16_t>> first_;
};

} // namespace

std::unique_ptr<Mixer> makePrefetchingMixer(std::unique_ptr<Mixer> mixer) {
    return std::make_unique<PrefetchingMixer>(std::move(mixer));
}

} // namespace sonvero
