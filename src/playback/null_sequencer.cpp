/*
 * A sequencer that touches no device or file: opening returns 0 for any string, playing and
 * closing return 1 for any number.
 */
#include "playback/sequencer.h"

namespace sonvero {

namespace {

class NullSequencer : public Sequencer {
  public:
    std::uint32_t open(const std::string&) override { return 0; }
    int play(std::uint32_t) override { return 1; }
    int close(std::uint32_t) override { return 1; }
};

} // namespace

std::unique_ptr<Sequencer> makeNullSequencer() {
    return std::make_unique<NullSequencer>();
}

} // namespace sonvero
