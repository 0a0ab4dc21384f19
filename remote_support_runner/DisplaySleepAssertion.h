#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/power/DisplaySleepInhibitor.h"

// Keeps the display awake for as long as the runner lives: one hold, taken by the first attempt
// and never released (it ends with the process). Later attempts do nothing, whatever the first
// one gave.
namespace corvane::runner {

class DisplaySleepAssertion {
  public:
    // The process's one attempt state.
    static DisplaySleepAssertion& shared();

    // The first call asks `inhibitor` (made only then; none: the session has no way) for a hold
    // and reports whether it was granted; every later call gives none. Any thread.
    std::optional<bool> take(
        const std::function<std::shared_ptr<power::DisplaySleepInhibitor>()>& inhibitor);

  private:
    std::mutex mutex_;
    bool attempted_ = false;                      // guarded by mutex_
    std::optional<power::InhibitCookie> cookie_;  // guarded by mutex_
    // Kept so that a backend whose hold ends with its connection keeps it.
    std::shared_ptr<power::DisplaySleepInhibitor> inhibitor_;  // guarded by mutex_
};

}  // namespace corvane::runner
