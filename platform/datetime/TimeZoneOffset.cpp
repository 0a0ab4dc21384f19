#include "platform/datetime/TimeZoneOffset.h"

#include <ctime>

namespace corvane {

std::chrono::seconds secondsFromGMT(std::chrono::system_clock::time_point instant) {
    ::tzset();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace corvane
