#include "Corvane_Agent/enrollment/ProfileCheck.h"

#include "Corvane_Agent/enrollment/EnrollmentLimits.h"
#include "platform/dispatch/Clock.h"

namespace corvane {

bool isEnrollmentProfileInstalled(process::ProcessRunner& runner) {
    process::RunRequest request;
    // Found by base name on PATH, so that a machine without the tool simply reports nothing.
    request.arguments = {"profiles", "-C"};
    request.resolution = process::Resolution::likeEnv;
    request.timeout = enrollment_limits::kProfileToolTimeout;
    request.graceAfterExit = std::chrono::seconds(1);
    const auto result = runner.run(request);
    if (!result || result->timedOut || result->termination.bySignal ||
        result->termination.status != 0) {
        return false;
    }
    return result->output.find(kEnrollmentProfileIdentifier) != std::string::npos;
}

bool isEnrollmentProfileInstalled() {
    // Never destroyed: a check may still run on a queue thread while the process exits.
    static auto* const runner = new process::SystemProcessRunner(Clock::system());
    return isEnrollmentProfileInstalled(*runner);
}

}  // namespace corvane
