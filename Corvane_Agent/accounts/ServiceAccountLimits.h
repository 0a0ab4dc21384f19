#pragma once

#include <chrono>

// The service account's intervals and windows.
namespace corvane::service_account_limits {

// How often the monitor asks the directory whether the account still exists.
inline constexpr std::chrono::seconds kMonitorInterval{60};
// How long after the enrollment profile's installation the set-up prompt may still appear on its
// own (48 hours).
inline constexpr std::chrono::seconds kEnrollmentPromptWindow{172800};

}  // namespace corvane::service_account_limits
