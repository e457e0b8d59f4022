#pragma once

#include "files/fileops.h"

#include <functional>

class QProgressBar;

namespace sonvero {

// Runs `copy` on a thread of its own while the program's windows stay painted and take no
// input: the wait cursor shows and `bar` (shown meanwhile, hidden at the end) follows the
// bytes written. Returns when the copy has ended, rethrowing what it threw. UI thread only.
void runCopyWithProgress(QProgressBar* bar, const std::function<void(CopyProgress&)>& copy);

} // namespace sonvero
