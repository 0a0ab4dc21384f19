#include "Corvane_Agent/shell/TestingSupport.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/shell/DebugLimits.h"
#include "Corvane_Agent/shell/DebugMenu.h"

namespace corvane {

namespace {

bool contains(const std::vector<std::string>& arguments, std::string_view wanted) {
    return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

// The argument after the first `option`, when there is one.
std::optional<std::string> valueAfter(const std::vector<std::string>& arguments,
                                      std::string_view option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end()) {
        return std::nullopt;
    }
    return *std::next(found);
}

// The whole text as a number, in the C locale whatever the process's locale: from_chars takes no
// leading blank and no locale.
template <typename Number>
std::optional<Number> wholeNumber(const std::string& text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void TestingSupport::handleLaunchArguments(const std::vector<std::string>& arguments,
                                           NotificationCenter& notifications, bool debugMode) {
    if (!debugMode) {
        return;
    }
    if (contains(arguments, "--auto-reload")) {
        const std::string intervalText =
            valueAfter(arguments, "--reload-interval")
                .value_or(std::string(debug_limits::kLaunchIntervalText));
        const std::string countText = valueAfter(arguments, "--reload-count")
                                          .value_or(std::string(debug_limits::kLaunchCountText));
        notifications.post(
            DebugMenu::kSetReloadInterval,
            {{"interval",
              wholeNumber<double>(intervalText).value_or(debug_limits::kLaunchInterval)}});
        notifications.post(
            DebugMenu::kSetReloadCount,
            {{"count", wholeNumber<int>(countText).value_or(debug_limits::kLaunchCount)}});
        notifications.post(DebugMenu::kToggleAutoReload);
        LOG_INFO("CI/CD: Auto reload initiated with interval " + intervalText + "s and count " +
                 countText);
    }
    if (contains(arguments, "--clear-cache")) {
        notifications.post(DebugMenu::kClearWebViewCache);
        LOG_INFO("CI/CD: Cache clearing initiated");
    }
}

}  // namespace corvane
