#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reachability/NetworkReachability.h"

namespace corvane::jit {
class JITService;
}

// The just-in-time service as the shell and unenrollment reach it: the first call makes the
// service and sets up its life cycle (its own network monitor, the first clean-up, the hourly
// observer), once.
//
// Thread-safety: every member may be called from any thread; the set-up runs once, on the thread
// of the first call (the main thread at start-up).
namespace corvane::wiring {

class AgentJustInTimeAccess : public shell::JustInTimeAccess, public JITSessions {
  public:
    struct Services {
        std::function<std::shared_ptr<jit::JITService>()> service;
        NotificationCenter& notifications;
        reachability::TargetFactory networkTargets;
        // Where the service's network monitor announces: the start's network monitor's queue,
        // which holds announcements until the start has run.
        DispatchQueue& announcements;
        // The daily scheduler's hourly event, made when the scheduler does not exist yet.
        std::function<std::optional<std::string>()> hourlyEvent;
    };

    explicit AgentJustInTimeAccess(Services services) : services_(std::move(services)) {}

    void createJITService() override { shared(); }
    void cancelTimersOnSleep() override;
    void cancelDisconnectionCountdown() override;
    void resumeJitRequestsInBackground(const std::string& eventName) override;
    void endAllJITSessions() override;

    // The service, set up by the first call.
    std::shared_ptr<jit::JITService> shared();

  private:
    const Services services_;
    std::once_flag setUp_;
};

}  // namespace corvane::wiring
