#include "Corvane_Agent/core/URLUtil.h"

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

constexpr std::string_view kDownloadPath = "products/corvane/macos";

Url fileAddress(std::string_view path) {
    // Only absolute paths are fixed paths of the machine; "~" is an ordinary name here.
    if (!path.empty() && path.front() == '/') {
        return Url::fileURL(paths::resolve(path));
    }
    return Url::fileURL(std::filesystem::path(path));
}

}  // namespace

std::optional<Url> URLUtil::baseURL(std::string_view path) const {
    switch (type_) {
        case predefined::launchhd:
            return fileAddress(kLaunchHdFolder);
        case predefined::velm: {
            std::optional<Url> host = Url::parse(AgentConfig::shared().downloadHost);
            if (!host) {
                return std::nullopt;
            }
            return host->appendingPathComponent(kDownloadPath);
        }
        case predefined::custom_file:
            return fileAddress(path);
    }
    return std::nullopt;
}

std::optional<Url> URLUtil::generate(const std::vector<std::string>& components) const {
    std::optional<Url> url;
    auto rest = components.begin();
    if (type_ == predefined::custom_file) {
        if (components.empty()) {
            LOG_ERROR("Error: No components provided.");
            return std::nullopt;
        }
        url = baseURL(*rest++);
    } else {
        url = baseURL("");
    }
    if (!url) {
        return std::nullopt;
    }
    for (; rest != components.end(); ++rest) {
        url = url->appendingPathComponent(*rest);
    }
    return url;
}

}  // namespace corvane
