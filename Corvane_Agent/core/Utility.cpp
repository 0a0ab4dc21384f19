#include "Corvane_Agent/core/Utility.h"

#include <system_error>

#include "platform/paths/Paths.h"

namespace corvane {

Utility& Utility::shared() {
    static Utility instance;
    return instance;
}

std::string Utility::currentResolution() const {
    std::lock_guard lock(resolutionMutex_);
    return currentResolution_;
}

void Utility::setCurrentResolution(std::string resolution) {
    std::lock_guard lock(resolutionMutex_);
    currentResolution_ = std::move(resolution);
}

Result<Url> Utility::dataFolderURL() {
    const std::filesystem::path applicationSupport = paths::resolve("/Library/Application Support");
    std::error_code error;
    std::filesystem::create_directories(applicationSupport, error);
    if (error || !std::filesystem::is_directory(applicationSupport, error)) {
        if (!error) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        return Error{
            "NSCocoaErrorDomain", error.value(),
            "Could not find or create " + applicationSupport.string() + ": " + error.message()};
    }
    return Url::fileURL(applicationSupport / "CorvaneVornMac");
}

}  // namespace corvane
