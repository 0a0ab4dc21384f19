#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Small text helpers that the remote-support command handlers share. Pure; any thread.
namespace corvane::remote_support::RSUtility {

// The JSON object that `text` holds; absent for any other top-level value, and, with a log line,
// for text that is not JSON.
std::optional<nlohmann::json> convertToDictionary(std::string_view text);

// The signed decimal number held by the last `count` characters of `text` (an optional leading
// "+" or "-"); -1 for a count below 1, no digits, other characters or a number too large.
std::int64_t numberFromLastCharacters(std::string_view text, int count);

}  // namespace corvane::remote_support::RSUtility
