#pragma once

#include "platform/dispatch/Clock.h"

// "Now" for every just-in-time comparison with a request's start or end: the network-corrected
// time where the agent has it.
namespace corvane::jit {

class NetworkClock {
  public:
    virtual ~NetworkClock() = default;
    // Never fails.
    virtual Clock::TimePoint getCurrentDate() const = 0;
};

// The clock's own time, for as long as no network-corrected time is bound. The clock must outlive
// it. Thread-safe.
class ClockWallTime : public NetworkClock {
  public:
    explicit ClockWallTime(const Clock& clock) : clock_(clock) {}
    Clock::TimePoint getCurrentDate() const override { return clock_.now(); }

  private:
    const Clock& clock_;
};

}  // namespace corvane::jit
