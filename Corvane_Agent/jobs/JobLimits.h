#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "Corvane_Agent/core/XMLLimits.h"

// Intervals, time-outs and retry bounds of the job queue and the acknowledgement queue.
namespace corvane::jobs {

inline constexpr std::chrono::seconds kJobManagerTick{30};
inline constexpr std::chrono::seconds kAckManagerTick{30};

// The job time-out before any "JobExecutionTimeoutValue" (minutes) was read.
inline constexpr std::int64_t kDefaultJobTimeoutSeconds = 7200;
inline constexpr std::int64_t kJobTimeoutUnitSeconds = 60;

// An acknowledgement is sent while its retryCount is at most this; one that failed this many
// times plus one is given up.
inline constexpr std::int32_t kAckMaxRetryCount = 10;
// After failure n the next try is due 2^n x unit + extra seconds later.
inline constexpr std::int64_t kAckBackoffUnitSeconds = 60;
inline constexpr std::int64_t kAckBackoffExtraSeconds = 10;
// Bounds the exponent so that a corrupt count cannot overflow the schedule.
inline constexpr std::int32_t kAckBackoffMaxExponent = 20;
// While a send is open its row is not due: the request time-out plus one tick.
inline constexpr std::chrono::seconds kAckInFlightHold{90};

// Receipt confirmations of one composite job's sub-jobs that may be outstanding at once.
inline constexpr std::size_t kCompositeAckLimit = 50;
// Consecutive replies that are neither a job nor a dynamic job after which a fetch loop ends as
// failed.
inline constexpr int kMaxConsecutiveNonJobReplies = 3;

// How deep a job document may nest before it is refused as unreadable. The limit lives in core,
// where the XML conversion into records shares it.
using corvane::kMaxXmlDepth;

}  // namespace corvane::jobs
