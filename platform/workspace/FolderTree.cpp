#include "platform/workspace/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>

#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool ownedByReaderOrRoot(const struct stat& status) {
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

// The target of the link `name` in `folder` when nobody but the reader or root can have made or
// changed it; none for anything else.
std::optional<fs::path> trustedLinkTarget(int folder, const std::string& name) {
    struct stat link {};
    struct stat holder {};
    if (::fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode) || !ownedByReaderOrRoot(link) || ::fstat(folder, &holder) != 0 ||
        !ownedByReaderOrRoot(holder) || (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::nullopt;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(folder, name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return std::nullopt;
    }
    return fs::path(std::string(target, static_cast<std::size_t>(length)));
}

void prepend(std::deque<std::string>& pending, const fs::path& path) {
    std::deque<std::string> components;
    for (const auto& part : path.relative_path()) {
        components.push_back(part.string());
    }
    pending.insert(pending.begin(), components.begin(), components.end());
}

std::optional<OwnedDescriptor> duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::nullopt;
    }
    return std::optional<OwnedDescriptor>(std::in_place, copy);
}

// The folder reached from `start` through `path`, every component a folder; `links` counts the
// links followed on the whole way, a file's included.
std::optional<OwnedDescriptor> walk(int top, int start, const fs::path& path, int& links) {
    auto current = duplicate(start);
    std::deque<std::string> pending;
    prepend(pending, path);
    while (current && !pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        const int next = ::openat(current->get(), part.c_str(),
                                  part == ".." ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : kFolderFlags);
        if (next >= 0) {
            current.emplace(next);
            continue;
        }
        const auto target = trustedLinkTarget(current->get(), part);
        if (!target || ++links > limits::kFolderTreeMaxLinks) {
            return std::nullopt;
        }
        if (target->is_absolute()) {
            const int copy = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) {
                return std::nullopt;
            }
            current.emplace(copy);
        }
        prepend(pending, *target);
    }
    return current;
}

}  // namespace

std::optional<OwnedDescriptor> openFolderInTree(int top, int start, const fs::path& path) {
    int links = 0;
    return walk(top, start, path, links);
}

bool readFileInTree(int top, int folder, const std::string& name, std::size_t maxBytes,
                    std::string& content) {
    std::optional<OwnedDescriptor> holder;
    int at = folder;
    std::string leaf = name;
    int links = 0;
    int fd = -1;
    while ((fd = ::openat(at, leaf.c_str(), kFileFlags)) < 0) {
        const auto target = trustedLinkTarget(at, leaf);
        if (!target || ++links > limits::kFolderTreeMaxLinks || target->filename().empty()) {
            return false;
        }
        auto next = walk(top, target->is_absolute() ? top : at, target->parent_path(), links);
        if (!next) {
            return false;
        }
        holder.emplace(next->release());
        at = holder->get();
        leaf = target->filename().string();
    }
    const OwnedDescriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
        return false;
    }
    content.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    return true;
}

std::optional<std::string> readFileByWalk(const fs::path& path, std::size_t maxBytes) {
    const OwnedDescriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0 || !path.is_absolute() || !path.has_filename()) {
        return std::nullopt;
    }
    const auto folder = openFolderInTree(top.get(), top.get(), path.parent_path());
    std::string content;
    if (!folder ||
        !readFileInTree(top.get(), folder->get(), path.filename().string(), maxBytes, content)) {
        return std::nullopt;
    }
    return content;
}

std::vector<FolderItem> listFolder(int folder, std::size_t maxItems) {
    std::vector<FolderItem> items;
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (listing == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return items;
    }
    // The copy shares the original's place in the listing, which an earlier listing moved.
    ::rewinddir(listing);
    while (items.size() < maxItems) {
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            isFolder = ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(status.st_mode);
        }
        items.push_back({name, isFolder});
    }
    ::closedir(listing);
    std::sort(items.begin(), items.end(),
              [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    return items;
}

}  // namespace corvane::workspace
