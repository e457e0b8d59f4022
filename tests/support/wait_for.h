#pragma once

#include <chrono>
#include <functional>

namespace sonvero::test {

// Polls `condition` until it holds or `bound` has passed; its last answer. The bound is a
// generous limit on a wait for an event, never a measure of speed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound,
             std::chrono::milliseconds step = std::chrono::milliseconds(20));

} // namespace sonvero::test
