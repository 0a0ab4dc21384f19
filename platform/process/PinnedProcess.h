#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/base/OwnedDescriptor.h"
#include "platform/base/Result.h"

// A process held by a pidfd: whatever becomes of its process identifier later, what is done
// through it reaches that process or none. Acts on someone else's word go through it with that
// someone's rights: the signal is sent with the user's identity on the calling thread only (raw
// per-thread system calls, as UserFileRights does for files), so that the kernel decides by that
// user's right, and root's own right to signal any process is never lent.
//
// Thread-safety: a const object may be used from any thread; signalAs() changes the calling
// thread's identity for the call and must not run inside another such change on that thread.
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

    // Sends `signal` as the user `uid` would: only to a process that runs wholly as that user
    // (real, effective and saved IDs), never for root, and with the user's identity on the
    // calling thread. Errors: root, another user's process, an ended one, or the kernel's
    // refusal.
    std::optional<Error> signalAs(uid_t uid, int signal) const;

  private:
    PinnedProcess(OwnedDescriptor fd, pid_t pid) : fd_(std::move(fd)), pid_(pid) {}

    OwnedDescriptor fd_;
    pid_t pid_;
};

}  // namespace corvane::process
