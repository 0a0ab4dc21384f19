#pragma once

#include <memory>
#include <mutex>

#include "platform/power/DisplaySleepInhibitor.h"

// The one holder of the hold that keeps the display awake while remote-support sessions run:
// the sessions take it, the status-bar menu releases it when no session is left. The hold ends
// with the process in any case.
namespace corvane {

inline constexpr const char* kSleepPreventionReason = "Preventing sleep during active session";

// Thread-safe: one mutex guards the state and is held across each call of the backend, so a
// hold and its release never overlap.
class SleepManager {
  public:
    // The agent's instance; it has no backend (every hold fails) until setInhibitor().
    static SleepManager& shared();

    // `inhibitor` none: the session offers no way to keep the display awake.
    explicit SleepManager(std::shared_ptr<power::DisplaySleepInhibitor> inhibitor = nullptr);

    void setInhibitor(std::shared_ptr<power::DisplaySleepInhibitor> inhibitor);

    // Takes a new hold whatever the state: callers take one only while none is held. A failure
    // leaves the state off.
    void preventSleep();
    // Releases the hold, when one is held; a failed release keeps it held, so a later call
    // tries again.
    void allowSleep();

    bool isSleepPreventionActiveState() const;
    // The cookie of the hold taken last.
    power::InhibitCookie assertionID() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<power::DisplaySleepInhibitor> inhibitor_;  // guarded by mutex_
    power::InhibitCookie assertionID_ = 0;                     // guarded by mutex_
    bool isSleepPreventionActiveState_ = false;                // guarded by mutex_
};

}  // namespace corvane
