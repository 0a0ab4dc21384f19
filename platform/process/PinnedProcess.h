#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/base/OwnedDescriptor.h"
#include "platform/base/Result.h"

// A process held by a pidfd: whatever becomes of its process identifier later, what is done
// through it reaches that process or none. Acts on someone else's word are done with that
// someone's rights by a process that is them, handed the pidfd (asuser::signalAsUser).
//
// Thread-safety: a const object may be used from any thread.
namespace corvane::process {

inline constexpr const char* kPinnedProcessDomain = "PinnedProcess";

class PinnedProcess {
  public:
    // Errors: no such process (or pidfds are not available).
    static Result<std::unique_ptr<PinnedProcess>> pin(pid_t pid);

    pid_t pid() const { return pid_; }
    // Whether the process still runs (not yet ended); a zombie has ended.
    bool alive() const;
    // Its real, effective and saved user IDs, and its parent, as /proc under `processes` shows
    // them, read while the process is held and so its own; none once it has ended.
    struct Ids {
        uid_t real = 0, effective = 0, saved = 0;
        pid_t parent = 0;
    };
    std::optional<Ids> ids(const std::filesystem::path& processes = "/proc") const;

    // The pidfd, for handing to a process that acts on it; it stays this object's.
    int descriptor() const { return fd_.get(); }

  private:
    PinnedProcess(OwnedDescriptor fd, pid_t pid) : fd_(std::move(fd)), pid_(pid) {}

    OwnedDescriptor fd_;
    pid_t pid_;
};

}  // namespace corvane::process
