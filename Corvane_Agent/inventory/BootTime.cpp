#include "Corvane_Agent/inventory/BootTime.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

namespace corvane::inventory {

Result<Clock::TimePoint> ProcStatBootTime::bootTime() const {
    const auto file = procRoot_ / "stat";
    std::ifstream in(file);
    if (!in) {
        return Error{"BootTime", 1, "Cannot read " + file.string()};
    }
    constexpr std::string_view kPrefix = "btime ";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(kPrefix)) {
            continue;
        }
        std::int64_t seconds = 0;
        const char* first = line.data() + kPrefix.size();
        const char* last = line.data() + line.size();
        const auto [end, error] = std::from_chars(first, last, seconds);
        if (error != std::errc() || end != last || seconds < 0) {
            break;
        }
        return Clock::TimePoint(std::chrono::seconds(seconds));
    }
    return Error{"BootTime", 2, "No boot time in " + file.string()};
}

}  // namespace corvane::inventory
