#pragma once

#include <string_view>

// The debug mode's reload settings: the defaults of a toggle with nothing stored, and of the
// launch arguments.
namespace corvane::debug_limits {

// "Toggle Auto Reload" with no stored "SelectedReloadInterval" above 0 or "SelectedReloadCount"
// of at least 1.
inline constexpr double kDefaultReloadInterval = 15;
inline constexpr int kDefaultReloadCount = 10;

// "--auto-reload" without a usable "--reload-interval" or "--reload-count" value.
inline constexpr std::string_view kLaunchIntervalText = "15.0";
inline constexpr double kLaunchInterval = 15.0;
inline constexpr std::string_view kLaunchCountText = "100";
inline constexpr int kLaunchCount = 100;

// The "Reload Interval" and "Reload Count" menu entries, in menu order; the count menu starts with
// kCheckedReloadCount checked.
inline constexpr int kReloadIntervals[] = {5, 10, 15, 30, 60};
inline constexpr int kReloadCounts[] = {5, 10, 15, 20, 50, 100, 500, 1000};
inline constexpr int kCheckedReloadCount = 10;

}  // namespace corvane::debug_limits
