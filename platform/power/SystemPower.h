#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"

// The machine's own power state, as logind keeps it: putting the machine to sleep now, and holds
// that keep it (and its display) from going to sleep or idle while they last.
namespace corvane::power {

// A hold on sleep and idle. It ends when the object is destroyed, and with this process in any
// case: logind drops an inhibitor whose holder is gone.
class AwakeHold {
  public:
    virtual ~AwakeHold() = default;
};

// What logind may be asked to do with the whole machine.
enum class PowerAction { suspend, powerOff, reboot };

// Implementations block for a bounded time (a bus call or a helper program) and may be called
// from any thread.
class SystemPower {
  public:
    virtual ~SystemPower() = default;

    // Asks logind to suspend the machine now; an error when logind refused or could not be asked.
    virtual std::optional<Error> suspend() = 0;
    // Nothing when logind says `action` can happen now for the requester ("yes", or "challenge"
    // where the requester is root, whom polkit never challenges); otherwise logind's answer, or why
    // it could not be asked.
    virtual std::optional<Error> whyCannot(PowerAction action) = 0;
    // Takes a sleep and idle inhibitor labelled with `reason`; an error when none could be taken.
    virtual Result<std::unique_ptr<AwakeHold>> holdAwake(const std::string& reason) = 0;
};

}  // namespace corvane::power
