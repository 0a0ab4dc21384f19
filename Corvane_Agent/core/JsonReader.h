#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

// The one way the agent reads JSON that comes from outside. Texts nested deeper than
// json_limits::kMaxNestingDepth are refused before they are parsed, so no tree the agent holds can
// exhaust the stack of the code that walks it.
namespace corvane::json_reader {

inline constexpr const char* kErrorDomain = "JsonReader";

// The parsed value, or a discarded value (is_discarded()) when the text is not JSON or nests too
// deep, as the library's parse without exceptions answers. Never throws.
nlohmann::json parseOrDiscarded(std::string_view text);

// Like parseOrDiscarded, answering an error instead, and keeping the objects' keys in the order of
// the text. Objects are built in linear time (a duplicate key keeps its first place and takes its
// last value), so many keys cost no more than few.
Result<nlohmann::ordered_json> readOrdered(std::string_view text);

// The same check for code that handles its errors as exceptions: a text that is not JSON or nests
// too deep throws nlohmann::json::parse_error, so existing handlers of the parser's errors apply.
nlohmann::json parseOrThrow(std::string_view text);

// What a log line may say about an outside JSON value: its kind and the size of its text,
// never its content (which can be large or carry secrets).
std::string describe(const nlohmann::json& value, std::size_t textSize);

}  // namespace corvane::json_reader
