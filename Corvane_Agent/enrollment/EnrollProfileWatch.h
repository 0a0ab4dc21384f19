#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/notify/NotificationCenter.h"

// While an enrollment is under way, looks every 5 seconds for the enrollment profile and asks the
// shell to refresh the enrollment state ("refresh", "refreshEnrollStatus") when the profile and
// the state disagree: installed while not enrolled, or gone while enrolled. One watch serves
// however many enrollment attempts; it ends when the state switch stops it (enrolled or unknown)
// or the user cancels the window.
//
// Thread-safety: start and stop may be called from any thread; `mutex_` guards the timer. The ticks
// and the decisions run on the watch's own serial queue, never the main queue, so a held display
// stops no look; the profile tool runs on the global queue and its answer comes back to the
// watch's queue. The destructor only cancels the timer, which any thread may do. Nothing survives
// a restart.
namespace corvane {

class EnrollProfileWatch : public std::enable_shared_from_this<EnrollProfileWatch> {
  public:
    struct Collaborators {
        Clock* clock = &Clock::system();
        NotificationCenter* notifications = &NotificationCenter::shared();
        // Blocking profile check; none: isEnrollmentProfileInstalled().
        std::function<bool()> profileInstalled;
        // The enrollment state value; none: EnrollmentService::shared().isEnrolled().
        std::function<int()> enrollmentState;
        // Where the ticks and the decisions run; none: a serial queue of its own.
        std::shared_ptr<DispatchQueue> queue;
    };

    static std::shared_ptr<EnrollProfileWatch> create(Collaborators collaborators);
    ~EnrollProfileWatch();
    EnrollProfileWatch(const EnrollProfileWatch&) = delete;
    EnrollProfileWatch& operator=(const EnrollProfileWatch&) = delete;

    // Starts the repeating watch (first look one interval later) unless it runs already.
    void startProfileCheckTimer();
    // Ends the watch; a look already under way still reports.
    void stop();
    bool isRunning() const;

    // One look: the tool on the global queue, the decision on the watch's queue.
    void checkForEnrolProfile();

  private:
    explicit EnrollProfileWatch(Collaborators collaborators);
    void decide(bool found);

    Collaborators collaborators_;
    mutable std::mutex mutex_;
    std::shared_ptr<DispatchTimer> autoRefreshTimer_;  // guarded by mutex_
};

}  // namespace corvane
