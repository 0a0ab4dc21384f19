#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Small text helpers that the remote-support command handlers share. Pure; any thread.
namespace corvane::remote_support::RSUtility {

// The JSON object that `text` holds; absent for any other top-level value, and, with a log line,
// for text that is not JSON.
std::optional<nlohmann::json> convertToDictionary(std::string_view text);

// The error's text without the piece of input that the JSON parser quotes ("; last read: ..."):
// the input is the viewer's, and what a viewer sends stays out of the log.
std::string errorWithoutInput(const std::exception& error);

// The signed decimal number held by the last `count` characters of `text` (an optional leading
// "+" or "-"); -1 for a count below 1, no digits, other characters or a number too large.
std::int64_t numberFromLastCharacters(std::string_view text, int count);

// The macOS virtual key code of a typed character code and whether Shift goes with it; key -1 for
// a character without a key. On the relay link (`isV2` false) the shifted signs and the upper-case
// letters need Shift; on the V2 link Shift is never asked for.
struct KeyCodeAndShift {
    int keyCode = -1;
    bool shift = false;
};
KeyCodeAndShift keyCode(std::int64_t character, bool isV2);

}  // namespace corvane::remote_support::RSUtility
