#pragma once

#include <cstdint>

// The script and file-transfer jobs' time-outs, thresholds, minimums and budgets.
namespace corvane::script_job_limits {

// A run's time-out when neither the job nor the preference sets one.
inline constexpr std::int64_t kDefaultScriptTimeoutMinutes = 30;

// Output of a timed-out run counts as one line printed over and over (a loop that never ended,
// reported as output) when this share of its lines resemble one another this much.
inline constexpr double kRepetitiveShareThreshold = 0.8;
inline constexpr double kRepetitiveSimilarityThreshold = 0.6;

// The enrollment checks' intervals that the SET_DEFAULTS tag may set, in seconds.
inline constexpr std::int64_t kMinimumProfileCheckInterval = 15;
inline constexpr std::int64_t kMinimumServerCheckInterval = 60;

// File transfers: the retry budget each file starts with (network retries and address renewals
// draw on it) and the task priority recorded with their downloads.
inline constexpr std::int64_t kFileTransferRetryBudget = 5;
inline constexpr double kDownloadPriority = 0.75;

}  // namespace corvane::script_job_limits
