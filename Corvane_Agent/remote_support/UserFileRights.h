#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// The agent is root, but what a remote viewer does with files it does for the user at the
// console: it may read, write, create and remove only what that user may. This object gives the
// calling thread the user's file-system identity (file-system user and group IDs, supplementary
// groups) for its lifetime; the kernel then checks every path the thread opens, creates, renames
// or removes against the user's rights, and root's file capabilities are off meanwhile. Other
// threads keep root's rights: the change is made with the raw per-thread system calls, never with
// the library wrappers that apply an ID change to every thread.
//
// Files the thread creates meanwhile belong to the user. Access checks (`faccessat`) must pass
// AT_EACCESS to be answered for the user rather than for root.
//
// Thread-safety: the object must be destroyed on the thread that made it, and it must not be
// nested on one thread.
namespace corvane::remote_support {

inline constexpr const char* kUserFileRightsDomain = "UserFileRights";

class UserFileRights {
  public:
    // Errors: an empty name (no console user), an unknown user, or an identity the kernel refused
    // (the thread is then left as it was).
    static Result<std::unique_ptr<UserFileRights>> take(const std::string& user);
    // Gives the thread root's identity back.
    ~UserFileRights();
    UserFileRights(const UserFileRights&) = delete;
    UserFileRights& operator=(const UserFileRights&) = delete;

  private:
    explicit UserFileRights(std::vector<gid_t> previousGroups);

    const std::vector<gid_t> previousGroups_;
};

}  // namespace corvane::remote_support
