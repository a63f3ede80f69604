// The current time, as the program sees it. Tests set it; the program reads
// the system clock.
#pragma once

#include <chrono>
#include <functional>

namespace fsclock {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint Now();

// Replaces the clock until it is called again with an empty function.
void SetNowForTesting(std::function<TimePoint()> now);

}  // namespace fsclock
