#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The script and file-transfer jobs' time-outs, thresholds, minimums and budgets.
namespace corvane::script_job_limits {

// A run's time-out when neither the job nor the preference sets one.
inline constexpr std::int64_t kDefaultScriptTimeoutMinutes = 30;

// Output of a timed-out run counts as one line printed over and over (a loop that never ended,
// reported as output) when this share of its lines resemble one another this much.
inline constexpr double kRepetitiveShareThreshold = 0.8;
inline constexpr double kRepetitiveSimilarityThreshold = 0.6;
// The most of a run's output that is examined, logged and acknowledged; a run that prints without
// end would otherwise grow every one of them without bound.
inline constexpr std::size_t kMaxKeptScriptOutputBytes = 1024 * 1024;

// The enrollment checks' intervals that the SET_DEFAULTS tag may set, in seconds.
inline constexpr std::int64_t kMinimumProfileCheckInterval = 15;
inline constexpr std::int64_t kMinimumServerCheckInterval = 60;

// File transfers: the retry budget each file starts with (network retries and address renewals
// draw on it) and the task priority recorded with their downloads.
inline constexpr std::int64_t kFileTransferRetryBudget = 5;
inline constexpr double kDownloadPriority = 0.75;

// A custom property's script still running after this many seconds is ended and the property
// gets no value ("N/A"), so that one hung script cannot hold the runner or a rebuild.
inline constexpr double kPropertyScriptTimeoutSeconds = 1800.0;
// How much longer a batch waits for a script whose helper call never answers.
inline constexpr std::int64_t kPropertyBatchGraceSeconds = 120;

// Log collection: the installed collection script and how long the helper may run it, the
// archive, and the share of the archive's writing between two progress reports.
inline constexpr std::string_view kCollectDebugLogsScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/CollectDebugLogs.sh";
inline constexpr std::chrono::minutes kCollectDebugLogsTimeout{30};
inline constexpr std::string_view kLogArchiveName = "Log_Folder_Zip.zip";
inline constexpr double kLogArchiveProgressStep = 0.25;
// The private copy of "Logs" that is zipped (a user's folder is part of it): at most this many
// items and bytes (a file is cut at the bound on one file, which is above the log writer's
// roll-over size), folders this deep, and this long; whatever is copied by then is sent.
inline constexpr std::size_t kLogCopyMaxItems = 10'000;
inline constexpr std::uint64_t kLogCopyMaxFileBytes = 64ULL * 1024 * 1024;
inline constexpr std::uint64_t kLogCopyMaxTotalBytes = 256ULL * 1024 * 1024;
inline constexpr int kLogCopyMaxDepth = 16;
// The share of those bounds of a user's folder among the logs ("RemoteSupport"), copied after the
// agent's own files.
inline constexpr std::size_t kLogCopyUserFolderMaxItems = 2'000;
inline constexpr std::uint64_t kLogCopyUserFolderMaxBytes = 64ULL * 1024 * 1024;
inline constexpr std::chrono::minutes kLogCopyTimeLimit{5};

}  // namespace corvane::script_job_limits
