/*
 * Polls a condition, sleeping the calling thread between tries.
 */
#include "support/wait_for.h"

#include <thread>

namespace sonvero::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound,
             std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // Asks once more, so a condition met since the loop's test still counts.
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace sonvero::test
