#include "platform/profiler/ProfilerSources.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/paths/Paths.h"
#include "platform/profiler/ProfilerLimits.h"

namespace corvane::profiler::detail {

Error failure(Failure code, std::string description) {
    return Error{kErrorDomain, static_cast<int>(code), std::move(description)};
}

std::optional<std::string> readText(std::string_view fixedPath) {
    std::ifstream file(paths::resolve(fixedPath), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Most files are a line long: read in small chunks rather than reserve the limit.
    std::string text;
    char chunk[16384];
    while (text.size() < kMaxFileBytes) {
        file.read(chunk, static_cast<std::streamsize>(
                             std::min(sizeof(chunk), kMaxFileBytes - text.size())));
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (!file) {
            break;
        }
    }
    if (file.bad()) {
        return std::nullopt;
    }
    return text;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const std::size_t begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1));
}

std::optional<std::string> readValue(std::string_view fixedPath) {
    const auto text = readText(fixedPath);
    if (!text) {
        return std::nullopt;
    }
    std::string value = trimmed(std::string_view(*text).substr(0, text->find('\n')));
    return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
}

std::optional<std::int64_t> readNumber(std::string_view fixedPath) {
    const auto value = readValue(fixedPath);
    if (!value) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (error != std::errc() || end != value->data() + value->size()) {
        return std::nullopt;
    }
    return number;
}

std::vector<std::string> folderEntries(std::string_view fixedPath) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(paths::resolve(fixedPath), error);
    for (; !error && entries != std::filesystem::directory_iterator() &&
           names.size() < kMaxFolderEntries;
         entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Result<Listing> runListing(process::ProcessRunner& runner, std::vector<std::string> arguments) {
    const std::string tool = arguments.front();
    process::RunRequest request;
    request.arguments = std::move(arguments);
    request.resolution = process::Resolution::likeEnv;
    request.discardErrorOutput = true;
    request.timeout = kToolTimeout;
    auto result = runner.run(request);
    if (!result) {
        return failure(Failure::toolFailed, tool + ": " + result.error().description);
    }
    if (result->timedOut || result->termination.bySignal) {
        return failure(Failure::toolFailed, tool + " did not finish");
    }
    return Listing{std::move(result.value().output), result->termination.status};
}

Result<std::string> listingOutput(process::ProcessRunner& runner,
                                  std::vector<std::string> arguments) {
    const std::string tool = arguments.front();
    auto listing = runListing(runner, std::move(arguments));
    if (!listing) {
        return listing.error();
    }
    if (listing->status != 0) {
        return failure(Failure::toolFailed,
                       tool + " failed with status " + std::to_string(listing->status));
    }
    return std::move(listing.value().output);
}

Result<std::int64_t> totalMemoryBytes() {
    const auto meminfo = readText("/proc/meminfo");
    if (!meminfo) {
        return failure(Failure::sourceUnreadable, "/proc/meminfo cannot be read");
    }
    // "MemTotal:       16309112 kB"
    constexpr std::string_view kTotal = "MemTotal:";
    const std::string_view text(*meminfo);
    const std::size_t at = text.find(kTotal);
    if (at != std::string_view::npos) {
        const std::size_t start = at + kTotal.size();
        const std::string value = trimmed(text.substr(start, text.find('\n', start) - start));
        std::int64_t kibibytes = 0;
        const char* last = value.data() + value.size();
        const auto [end, error] = std::from_chars(value.data(), last, kibibytes);
        if (error == std::errc() && kibibytes > 0 && kibibytes <= INT64_MAX / 1024 &&
            std::string_view(end, last) == " kB") {
            return kibibytes * 1024;
        }
    }
    return failure(Failure::sourceUnreadable, "/proc/meminfo has no total");
}

std::string memoryText(std::int64_t bytes) {
    constexpr std::int64_t kGibibyte = std::int64_t{1} << 30;
    return std::to_string((bytes + kGibibyte - 1) / kGibibyte) + " GB";
}

}  // namespace corvane::profiler::detail
