#pragma once

#include <chrono>
#include <cstddef>

// Time-outs and delays of the shared utility object's services.
namespace corvane::utility_limits {

// How long a maintenance script or tool run as root is waited for before its call fails.
inline constexpr std::chrono::seconds kPrivilegedScriptTimeout{1800};

// How long the keep-awake call is waited for. The keep-awake itself lasts as long as the agent:
// this ends only the wait (its completion then reports the time-out), never the keep-awake.
inline constexpr std::chrono::seconds kKeepAwakeWaitTimeout{1800};

// Between start-up (or a confirmed enrolment) and applying the polling choice.
inline constexpr std::chrono::seconds kPollingStartDelay{2};

// Every local notification is shown this long after it is scheduled.
inline constexpr std::chrono::seconds kNotificationDelay{1};
// Longer notification delays are shortened to this: the clock cannot represent any length of time.
inline constexpr std::chrono::hours kLongestNotificationDelay{24 * 365};
// How many characters of a fresh UUID end a notification's made-up identifier.
inline constexpr std::size_t kNotificationIdentifierSuffixLength = 8;

// How long the "remote session closed" notice stays in the notification list.
inline constexpr std::chrono::seconds kRemoteSessionClosedNoticeLifetime{20};

// How long the main thread waits for a freshly opened agent window before an alert goes over it.
inline constexpr std::chrono::seconds kAgentWindowSettleTime{1};

// How long one run of the policy banner's script, setting the banner or removing it, may take.
inline constexpr std::chrono::minutes kPolicyBannerScriptTimeout{5};
// The countdown of an alert that dismisses itself "after ten".
inline constexpr int kAutoDismissSeconds = 10;

}  // namespace corvane::utility_limits
