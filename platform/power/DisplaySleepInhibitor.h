#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"

// Holds that keep the desktop session's display awake: no screen saver and no display power
// saving while one is held. A hold ends when it is released or when the process ends.
namespace corvane::power {

// Names one hold, as the backend hands it out.
using InhibitCookie = std::uint32_t;

// Implementations may block for a bounded time (a bus call) and are called from any thread.
class DisplaySleepInhibitor {
  public:
    virtual ~DisplaySleepInhibitor() = default;

    // A new hold, labelled with `reason` where the desktop shows one. Fails when the session
    // offers no way to keep the display awake.
    virtual Result<InhibitCookie> inhibit(const std::string& reason) = 0;
    // Ends the hold; an error when the desktop refused or the cookie is unknown to it.
    virtual std::optional<Error> release(InhibitCookie cookie) = 0;
};

}  // namespace corvane::power
