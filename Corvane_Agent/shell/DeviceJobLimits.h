#pragma once

#include <chrono>
#include <string_view>

#include "Corvane_Agent/core/PolicyBannerRemoval.h"
#include "Corvane_Agent/core/UtilityLimits.h"

// Paths and bounds of the device-event and branding jobs.
namespace corvane::shell::device_job_limits {

// Device events: how long each notice counts down, and how long before the action the second
// notice comes.
inline constexpr int kNoticeCountdownSeconds = 10;
inline constexpr std::chrono::seconds kSecondNoticeLead{120};
// How long a sleep, shut-down or reboot waits for its success to reach the server, counted from
// the start of the delivery (a wait behind other transfers included); the success then stays
// queued for the retries after the restart or wake-up.
inline constexpr std::chrono::seconds kAnswerDeliveryBound{30};

// Branding: the installed banner script, and how long the helper may take to run it.
inline constexpr std::string_view kPolicyBannerScript = policy_banner::kScript;
inline constexpr std::chrono::minutes kPolicyBannerTimeout =
    utility_limits::kPolicyBannerScriptTimeout;
inline constexpr std::string_view kWallpapersFolder = "wallpapers";

}  // namespace corvane::shell::device_job_limits
