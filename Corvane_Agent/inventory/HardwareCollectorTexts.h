#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

// The collector texts of the hardware collectors: each turns one tool output into a compact JSON
// text whose member values are all strings, or fails. A failure to decode is logged at INFO,
// under the parsing step's name, with the whole output; a fact that the report lacks gives an
// empty value and still succeeds. Stateless; safe from any thread.
namespace corvane::inventory::collector_text {

// The domain of the error for output that is not UTF-8, or a display without an identifier.
inline constexpr const char* kInvalidJsonDomain = "Invalid JSON string.";
// The line the profiler may print ahead of a displays report.
inline constexpr std::string_view kDisplayPreamble = "making IOI2CSendRequest\n";

// "SystemName": the "scutil" output without white space at either end. Never fails.
std::string systemName(std::string_view output);
// "RAM": an array of the first entry's complete modules, the entry itself when it lists none,
// or an empty text.
Result<std::string> ram(const std::string& output);
Result<std::string> uefi(const std::string& output);
Result<std::string> storage(const std::string& output);
// "Display": the first display's serial number or product identifier; none is a failure.
Result<std::string> display(const std::string& output);
Result<std::string> gpu(const std::string& output);
Result<std::string> battery(const std::string& output);
Result<std::string> processor(const std::string& output);
Result<std::string> motherboard(const std::string& output);

}  // namespace corvane::inventory::collector_text
