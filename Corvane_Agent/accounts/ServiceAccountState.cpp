#include "Corvane_Agent/accounts/ServiceAccountState.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <ctime>

#include "Corvane_Agent/core/JsonReader.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 5> kStatusTexts = {"pending", "canceled", "failed",
                                                          "successwithsecuretoken", "disabled"};

// 2001-01-01 00:00:00 UTC, the origin of "lastAttempt".
constexpr std::chrono::seconds kReferenceDate{978307200};

constexpr const char* kDecodingDomain = "ServiceAccountState";

Error decodingError(const std::string& description) {
    return Error{kDecodingDomain, 0, description};
}

}  // namespace

std::string_view statusText(ServiceAccountStatus status) {
    return kStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<ServiceAccountStatus> statusFromText(std::string_view text) {
    for (std::size_t index = 0; index < kStatusTexts.size(); ++index) {
        if (kStatusTexts[index] == text) {
            return static_cast<ServiceAccountStatus>(index);
        }
    }
    return std::nullopt;
}

std::string_view statusRowText(std::optional<ServiceAccountStatus> status) {
    switch (status.value_or(ServiceAccountStatus::pending)) {
        case ServiceAccountStatus::successwithsecuretoken:
            return "Service Account with Secure Token";
        case ServiceAccountStatus::disabled:
            return "Disabled";
        default:
            return "Tap to create Service Account";
    }
}

std::string_view serverWord(std::optional<ServiceAccountStatus> status) {
    switch (status.value_or(ServiceAccountStatus::pending)) {
        case ServiceAccountStatus::successwithsecuretoken:
            return "1";
        case ServiceAccountStatus::disabled:
            return "2";
        default:
            return "0";
    }
}

std::string printedTime(Clock::TimePoint time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 32> text{};
    const std::size_t length =
        std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text.data(), length);
}

std::string printedState(const ServiceAccountState& state) {
    return "attempts: " + std::to_string(state.attempts) +
           ", lastAttempt: " + printedTime(state.lastAttempt) +
           ", status: " + std::string(statusText(state.status));
}

std::string stateJson(const ServiceAccountState& state) {
    const std::chrono::duration<double> sinceReference =
        state.lastAttempt.time_since_epoch() - kReferenceDate;
    const double seconds = sinceReference.count();
    nlohmann::ordered_json json;
    json["attempts"] = state.attempts;
    if (std::trunc(seconds) == seconds) {
        json["lastAttempt"] = static_cast<std::int64_t>(seconds);
    } else {
        json["lastAttempt"] = seconds;
    }
    json["status"] = statusText(state.status);
    return json.dump();
}

Result<ServiceAccountState> stateFromJson(std::string_view text) {
    nlohmann::json json;
    try {
        json = json_reader::parseOrThrow(text);
    } catch (const nlohmann::json::exception& error) {
        return decodingError(error.what());
    }
    if (!json.is_object()) {
        return decodingError("the document is not an object");
    }
    const auto attempts = json.find("attempts");
    if (attempts == json.end() || !attempts->is_number_integer()) {
        return decodingError("\"attempts\" is missing or not an integer");
    }
    const auto lastAttempt = json.find("lastAttempt");
    if (lastAttempt == json.end() || !lastAttempt->is_number()) {
        return decodingError("\"lastAttempt\" is missing or not a number");
    }
    const auto status = json.find("status");
    if (status == json.end() || !status->is_string()) {
        return decodingError("\"status\" is missing or not a text");
    }
    const auto known = statusFromText(status->get<std::string>());
    if (!known) {
        return decodingError("\"status\" is not a known status: " + status->get<std::string>());
    }
    const double seconds = lastAttempt->get<double>();
    // Far outside what a time point holds: refused rather than overflowed.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) {
        return decodingError("\"lastAttempt\" is out of range");
    }
    ServiceAccountState state;
    state.attempts = attempts->get<std::int64_t>();
    state.lastAttempt =
        Clock::TimePoint(kReferenceDate) + std::chrono::duration_cast<Clock::TimePoint::duration>(
                                               std::chrono::duration<double>(seconds));
    state.status = *known;
    return state;
}

}  // namespace corvane
