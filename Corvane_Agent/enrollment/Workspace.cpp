#include "Corvane_Agent/enrollment/Workspace.h"

#include <mutex>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/enrollment/EnrollmentRequestLimits.h"

namespace corvane {

namespace {

std::mutex sharedMutex;
std::shared_ptr<Workspace> sharedWorkspace;  // guarded by sharedMutex

}  // namespace

std::shared_ptr<Workspace> Workspace::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedWorkspace) {
        sharedWorkspace = std::make_shared<DesktopWorkspace>(
            std::make_shared<process::SystemProcessRunner>(Clock::system()));
    }
    return sharedWorkspace;
}

void Workspace::setShared(std::shared_ptr<Workspace> workspace) {
    std::lock_guard lock(sharedMutex);
    sharedWorkspace = std::move(workspace);
}

DesktopWorkspace::DesktopWorkspace(std::shared_ptr<process::ProcessRunner> runner)
    : runner_(std::move(runner)) {}

bool DesktopWorkspace::openURL(const Url& url) {
    return open(url.absoluteString());
}

bool DesktopWorkspace::openFile(const std::filesystem::path& path) {
    return open(path.string());
}

bool DesktopWorkspace::open(const std::string& target) {
    process::RunRequest request;
    request.arguments = {"xdg-open", target};
    request.resolution = process::Resolution::likeEnv;
    request.timeout = enrollment_request_limits::kOpenerTimeout;
    request.graceAfterExit = enrollment_request_limits::kOpenerGraceAfterExit;
    const auto result = runner_->run(request);
    if (!result) {
        LOG_ERROR("Could not open " + target + ": " + result.error().description);
        return false;
    }
    if (result->timedOut || result->termination.bySignal || result->termination.status != 0) {
        LOG_ERROR("Could not open " + target + ": " + result->output);
        return false;
    }
    return true;
}

}  // namespace corvane
