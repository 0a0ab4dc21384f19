#include "platform/profiler/SystemProfiler.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "platform/profiler/ProfilerSources.h"

namespace corvane::profiler {

using namespace detail;

SystemProfiler::SystemProfiler(std::shared_ptr<process::ProcessRunner> runner,
                               HostNameSource hostName)
    : runner_(std::move(runner)), hostName_(std::move(hostName)) {}

Result<std::string> SystemProfiler::report(std::string_view dataType) const {
    Result<nlohmann::ordered_json> entries = failure(Failure::unknownDataType, "");
    if (dataType == "SPHardwareDataType") {
        entries = hardwareReport();
    } else if (dataType == "SPMemoryDataType") {
        entries = memoryReport(*runner_);
    } else if (dataType == "SPStorageDataType") {
        entries = storageReport(*runner_);
    } else if (dataType == "SPDisplaysDataType") {
        entries = displaysReport(*runner_);
    } else if (dataType == "SPPowerDataType") {
        entries = powerReport();
    } else {
        return failure(Failure::unknownDataType, "no report of type " + std::string(dataType));
    }
    if (!entries) {
        return entries.error();
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document[std::string(dataType)] = std::move(entries.value());
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// The static host name as hostname(5) has it: the first line that is neither blank nor a comment.
std::optional<std::string> staticHostName() {
    const auto text = readText("/etc/hostname");
    std::istringstream lines(text.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::string value = trimmed(line);
        if (!value.empty() && value.front() != '#') {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> SystemProfiler::computerName() const {
    if (auto name = staticHostName()) {
        return *name + "\n";
    }
    auto name = hostName_();
    if (!name) {
        return name.error();
    }
    return name.value() + "\n";
}

SystemProfiler::HostNameSource SystemProfiler::kernelHostName() {
    return []() -> Result<std::string> {
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof(name) - 1) != 0) {
            return failure(Failure::sourceUnreadable,
                           std::string("gethostname: ") + std::strerror(errno));
        }
        return std::string(name);
    };
}

}  // namespace corvane::profiler
