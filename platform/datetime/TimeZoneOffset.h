#pragma once

#include <chrono>

namespace corvane {

// The current time zone's offset from GMT at `instant`, east positive (daylight saving included).
// The zone is the environment's (TZ), read again at every call, unlike DateFormatter's. Thread-safe
// as long as no thread changes TZ at the same time.
std::chrono::seconds secondsFromGMT(std::chrono::system_clock::time_point instant);

}  // namespace corvane
