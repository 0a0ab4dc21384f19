#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"
#include "platform/process/ProcessRunner.h"
#include "platform/profiler/SystemProfiler.h"

// What the reports of the system profiler share: reading files under the root folder, running
// the listing tools, and one builder per report. Not part of the layer's contract.
namespace corvane::profiler::detail {

Error failure(Failure code, std::string description);

// The file at `fixedPath` under the root folder, at most kMaxFileBytes; none when it cannot be
// read.
std::optional<std::string> readText(std::string_view fixedPath);
// The file's first line without white space at either end; none when unreadable or empty.
std::optional<std::string> readValue(std::string_view fixedPath);
// A decimal integer file; none when unreadable or not a number.
std::optional<std::int64_t> readNumber(std::string_view fixedPath);
// The names in the folder at `fixedPath` under the root folder, sorted; none when unreadable.
std::vector<std::string> folderEntries(std::string_view fixedPath);

std::string trimmed(std::string_view text);

// Runs a listing tool looked up on PATH, bounded by kToolTimeout. An error when it could not be
// started or timed out; otherwise what it printed and its exit status (127: not installed).
struct Listing {
    std::string output;
    int status = 0;
};
Result<Listing> runListing(process::ProcessRunner& runner, std::vector<std::string> arguments);
// The output of a run that must succeed.
Result<std::string> listingOutput(process::ProcessRunner& runner,
                                  std::vector<std::string> arguments);

// MemTotal of /proc/meminfo in bytes.
Result<std::int64_t> totalMemoryBytes();
// "16 GB": the total rounded up to whole gibibytes, as the kernel keeps some memory back.
std::string memoryText(std::int64_t bytes);

Result<nlohmann::ordered_json> hardwareReport();
Result<nlohmann::ordered_json> memoryReport(process::ProcessRunner& runner);
Result<nlohmann::ordered_json> storageReport(process::ProcessRunner& runner);
Result<nlohmann::ordered_json> displaysReport(process::ProcessRunner& runner);
Result<nlohmann::ordered_json> powerReport();

}  // namespace corvane::profiler::detail
