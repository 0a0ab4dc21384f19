#include "Corvane_Agent/remote_support/UserFileRights.h"

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/pty/PseudoTerminal.h"

namespace corvane::remote_support {
namespace {

// The raw call changes the calling thread only; glibc's setgroups() changes all of them.
bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid() and setfsgid() report no error; the ID read back tells whether it was taken.
bool setFileSystemIds(uid_t uid, gid_t gid) {
    ::setfsgid(gid);
    ::setfsuid(uid);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
           static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

std::vector<gid_t> currentGroups() {
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) != count) {
        groups.clear();
    }
    return groups;
}

}  // namespace

UserFileRights::UserFileRights(std::vector<gid_t> previousGroups)
    : previousGroups_(std::move(previousGroups)) {}

Result<std::unique_ptr<UserFileRights>> UserFileRights::take(const std::string& user) {
    if (user.empty()) {
        return Error{kUserFileRightsDomain, ENOENT, "No user at the console"};
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return Error{kUserFileRightsDomain, ENOENT, "Unknown user " + user};
    }
    const uid_t uid = entry.pw_uid;
    const gid_t gid = entry.pw_gid;
    const std::vector<gid_t> groups = pty::groupsOf(user, gid);
    std::vector<gid_t> previous = currentGroups();
    if (!setThreadGroups(groups)) {
        const int error = errno;
        return Error{kUserFileRightsDomain, error,
                     std::string("Cannot take the user's groups: ") + std::strerror(error)};
    }
    if (!setFileSystemIds(uid, gid)) {
        setFileSystemIds(::geteuid(), ::getegid());
        setThreadGroups(previous);
        return Error{kUserFileRightsDomain, EPERM, "Cannot take the user's identity"};
    }
    return std::unique_ptr<UserFileRights>(new UserFileRights(std::move(previous)));
}

UserFileRights::~UserFileRights() {
    // The IDs first: back at root's, the thread has the right to set its groups again.
    setFileSystemIds(::geteuid(), ::getegid());
    setThreadGroups(previousGroups_);
}

}  // namespace corvane::remote_support
