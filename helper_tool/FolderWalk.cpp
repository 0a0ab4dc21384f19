#include "helper_tool/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "helper_tool/HelperToolLimits.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/OwnedDescriptor.h"

namespace corvane::helper {

namespace {

constexpr const char* kWalkErrorDomain = "FolderWalk";

Error walkError(int code, std::string description) {
    return Error{kWalkErrorDomain, code, std::move(description)};
}

// A link that nobody but root can have made or changed: root's own, in a folder that root alone
// may write.
bool isTrustedLink(int folder, const struct stat& link) {
    struct stat status {};
    return link.st_uid == 0 && ::fstat(folder, &status) == 0 && status.st_uid == 0 &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void appendComponents(const std::filesystem::path& path, std::deque<std::string>& pending) {
    std::deque<std::string> components;
    for (const auto& part : path.relative_path()) {
        components.push_back(part.string());
    }
    pending.insert(pending.begin(), components.begin(), components.end());
}

}  // namespace

Result<int> openFolderByWalk(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) {
        return walkError(EINVAL, folder.string() + " is not an absolute path");
    }
    // The open folders from "/" down to the present one; ".." steps back to the one before.
    std::vector<OwnedDescriptor> opened;
    opened.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.back().get() < 0) {
        return walkError(errno, "Could not open /: " + errnoText(errno));
    }
    std::deque<std::string> pending;
    appendComponents(folder, pending);
    std::filesystem::path walked = "/";
    int linksFollowed = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (opened.size() > 1) {
                opened.pop_back();
            }
            walked = walked.parent_path();
            continue;
        }
        walked /= part;
        const int current = opened.back().get();
        const int next =
            ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            opened.emplace_back(next);
            continue;
        }
        const int code = errno;
        struct stat link {};
        if (::fstatat(current, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode)) {
            return walkError(code, "Could not open " + walked.string() + ": " + errnoText(code));
        }
        if (!isTrustedLink(current, link)) {
            return walkError(ELOOP, walked.string() +
                                        " is a link that another user could have made: not "
                                        "followed");
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(current, part.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target ||
            ++linksFollowed > kMaxLinksFollowed) {
            return walkError(ELOOP, "Could not follow the link " + walked.string());
        }
        const std::filesystem::path destination(
            std::string(target, static_cast<std::size_t>(length)));
        walked = walked.parent_path();
        if (destination.is_absolute()) {
            while (opened.size() > 1) {
                opened.pop_back();
            }
            walked = "/";
        }
        appendComponents(destination, pending);
    }
    return opened.back().release();
}

}  // namespace corvane::helper
