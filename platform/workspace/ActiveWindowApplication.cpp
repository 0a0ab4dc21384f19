#include <algorithm>
#include <utility>

#include "platform/workspace/FrontmostApplication.h"

namespace corvane::workspace {

ActiveWindowApplication::ActiveWindowApplication(std::shared_ptr<Workspace> applications,
                                                 ActiveWindowProcess activeWindowProcess)
    : applications_(std::move(applications)),
      activeWindowProcess_(std::move(activeWindowProcess)) {}

std::optional<RunningApplication> ActiveWindowApplication::frontmostApplication() {
    const auto pid = activeWindowProcess_();
    if (!pid) {
        return std::nullopt;
    }
    const auto running = applications_->runningApplications();
    const auto front = std::find_if(running.begin(), running.end(), [&](const auto& application) {
        return application.processIdentifier == *pid;
    });
    if (front == running.end()) {
        return std::nullopt;
    }
    return *front;
}

}  // namespace corvane::workspace
