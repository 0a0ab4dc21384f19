#pragma once

#include <chrono>
#include <cstdint>

// The service account's intervals and windows.
namespace corvane::service_account_limits {

// How often the monitor asks the directory whether the account still exists.
inline constexpr std::chrono::seconds kMonitorInterval{60};
// How long after the enrollment profile's installation the set-up prompt may still appear on its
// own (48 hours).
inline constexpr std::chrono::seconds kEnrollmentPromptWindow{172800};
// The set-up prompts the agent makes on its own, and the waits before the second and the third.
inline constexpr std::int64_t kMaxPromptAttempts = 3;
inline constexpr std::chrono::seconds kFirstRetryInterval{3600};
inline constexpr std::chrono::seconds kSecondRetryInterval{86400};
// The alert after an outcome comes this long after it and closes itself after its countdown.
inline constexpr std::chrono::seconds kAlertDelay{1};
inline constexpr int kAlertCountdownSeconds = 30;
// The set-up window reports a time-out this long after it loaded.
inline constexpr std::chrono::seconds kSetUpWindowTimeout{90};

}  // namespace corvane::service_account_limits
