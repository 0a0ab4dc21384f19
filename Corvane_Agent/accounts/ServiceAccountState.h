#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// The hidden service account's state record and status, and their texts. Pure values and
// functions: any thread.
namespace corvane {

// Stored and compared as its text; the order is the stored texts' order.
enum class ServiceAccountStatus { pending, canceled, failed, successwithsecuretoken, disabled };

std::string_view statusText(ServiceAccountStatus status);
// Exactly one of the five stored texts (case-sensitive); none for any other.
std::optional<ServiceAccountStatus> statusFromText(std::string_view text);
// The status row's text and the server's one-character word; no status reads as "pending".
std::string_view statusRowText(std::optional<ServiceAccountStatus> status);
std::string_view serverWord(std::optional<ServiceAccountStatus> status);

struct ServiceAccountState {
    std::int64_t attempts = 0;  // set-up prompts counted so far
    Clock::TimePoint lastAttempt;
    ServiceAccountStatus status = ServiceAccountStatus::pending;

    bool operator==(const ServiceAccountState&) const = default;
};

// "attempts: 2, lastAttempt: 2024-01-02T03:04:05Z, status: failed": the one form of a state in log
// lines.
std::string printedState(const ServiceAccountState& state);
// UTC, whole seconds: "2024-01-02T03:04:05Z".
std::string printedTime(Clock::TimePoint time);

// One compact JSON object: "attempts" (integer), "lastAttempt" (seconds since 2001-01-01 00:00:00
// UTC; an integer when whole, else with its fraction) and "status" (its stored text).
std::string stateJson(const ServiceAccountState& state);
// All three keys with those types and a known status; other keys are ignored. The error's
// description says what was wrong.
Result<ServiceAccountState> stateFromJson(std::string_view json);

}  // namespace corvane
