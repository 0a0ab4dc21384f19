#pragma once

#include <chrono>

// Bounds of the desktop notification layer.
namespace corvane::ui::notification_limits {

// How long a call to the desktop's notification service is waited for. A service that has not
// answered by then counts as absent for the permission question, and the call as failed.
inline constexpr std::chrono::seconds kBusCallTimeout{10};

// One step of the countdown in the title of the agent's own alert.
inline constexpr std::chrono::seconds kAlertCountdownTick{1};

}  // namespace corvane::ui::notification_limits
