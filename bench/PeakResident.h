#pragma once

#include <fstream>
#include <string>

// The process's peak resident size, for the benchmarks' "peakGrowthMB" counters.
namespace corvane::bench {

// In kB (VmHWM).
inline long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Lets the peak start again from the current resident size, so that a benchmark's growth is not
// hidden by an earlier one's.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace corvane::bench
