#include "Corvane_Agent/enrollment/Workspace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/enrollment/EnrollmentRequestLimits.h"
#include "platform/base/SharedInstance.h"
#include "platform/process/DesktopUser.h"

namespace corvane {

namespace {

SharedInstance<Workspace> sharedWorkspace("Workspace::shared()");

}  // namespace

std::shared_ptr<Workspace> Workspace::shared() {
    return sharedWorkspace.get();
}

void Workspace::setShared(std::shared_ptr<Workspace> workspace) {
    sharedWorkspace.set(std::move(workspace));
}

DesktopWorkspace::DesktopWorkspace(std::shared_ptr<process::ProcessRunner> runner,
                                   std::function<std::string()> consoleUser, SessionLookup session)
    : runner_(std::move(runner)),
      consoleUser_(std::move(consoleUser)),
      session_(session ? std::move(session) : [](const std::string& userName) {
          const char* path = std::getenv("PATH");
          return process::desktopSessionOf(userName, path != nullptr ? path : "");
      }) {}

bool DesktopWorkspace::openURL(const Url& url) {
    return open(url.absoluteString(), url.absoluteString());
}

bool DesktopWorkspace::openFile(const std::filesystem::path& path) {
    // The path may be a remote viewer's: no failure line names it, nor the opener's output.
    return open(path.string(), "a file");
}

bool DesktopWorkspace::open(const std::string& target, const std::string& shown) {
    const std::string user = consoleUser_();
    if (user.empty()) {
        LOG_ERROR("Could not open " + shown + ": no console user");
        return false;
    }
    auto session = session_(user);
    if (!session) {
        LOG_ERROR("Could not open " + shown + ": " + session.error().description);
        return false;
    }
    process::RunRequest request;
    request.runAs = std::move(session).value();
    request.arguments = {"xdg-open", target};
    request.resolution = process::Resolution::likeEnv;
    request.timeout = enrollment_request_limits::kOpenerTimeout;
    request.graceAfterExit = enrollment_request_limits::kOpenerGraceAfterExit;
    const auto result = runner_->run(request);
    if (!result) {
        LOG_ERROR("Could not open " + shown + ": " + result.error().description);
        return false;
    }
    if (result->timedOut || result->termination.bySignal || result->termination.status != 0) {
        LOG_ERROR("Could not open " + shown + ": " +
                  (shown == target ? result->output : std::string("the opener failed")));
        return false;
    }
    return true;
}

}  // namespace corvane
