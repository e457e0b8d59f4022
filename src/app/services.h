#pragma once

#include "ui/services.h"

namespace sonvero {

// The real services of this machine.
Services makeSystemServices();

} // namespace sonvero
