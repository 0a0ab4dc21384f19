#include "platform/defaults/FolderWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "platform/defaults/DefaultsLimits.h"

namespace corvane::detail {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::filesystem::path nearestExistingFolder(std::filesystem::path folder) {
    std::error_code ignored;
    while (!std::filesystem::is_directory(folder, ignored)) {
        const auto parent = folder.parent_path();
        if (parent.empty() || parent == folder) {
            break;
        }
        folder = parent;
    }
    return folder;
}

// Each file's folder, or the nearest existing folder above it, which then stands in for it.
std::map<std::filesystem::path, bool> foldersToWatch(
    const std::vector<std::filesystem::path>& files) {
    std::map<std::filesystem::path, bool> wanted;  // folder -> stands in for a missing one
    for (const auto& file : files) {
        const auto folder = file.parent_path();
        const auto watched = nearestExistingFolder(folder);
        wanted[watched] = wanted[watched] || watched != folder;
    }
    return wanted;
}

}  // namespace

FolderWatcher::FolderWatcher(std::vector<std::filesystem::path> files,
                             std::function<void()> onChange)
    : files_(std::move(files)),
      onChange_(std::move(onChange)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (inotify_.get() < 0 || !stop_.valid()) {
        return;
    }
    arm();
    thread_ = std::thread([this] { run(); });
}

FolderWatcher::~FolderWatcher() {
    if (thread_.joinable()) {
        stop_.raise();
        thread_.join();
    }
}

void FolderWatcher::arm() {
    std::map<int, Watch> armed;
    auto wanted = foldersToWatch(files_);
    // A folder made below a stand-in after it was looked for, but before the stand-in's watch was
    // added, sends no event: look again once the watches are in place, and watch nearer folders
    // while any appeared meanwhile. The passes are bounded against folders made and removed
    // without end.
    for (std::size_t pass = 1;; ++pass) {
        for (const auto& [folder, standsIn] : wanted) {
            const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask);
            if (wd >= 0) {
                armed[wd] = Watch{folder, standsIn};
            }
        }
        auto again = foldersToWatch(files_);
        if (again == wanted || pass == defaults::kWatchArmingPasses) {
            break;
        }
        wanted = std::move(again);
    }
    std::erase_if(armed, [&](const auto& entry) {
        if (wanted.contains(entry.second.folder)) {
            return false;
        }
        ::inotify_rm_watch(inotify_.get(), entry.first);
        return true;
    });
    for (const auto& [wd, watch] : watches_) {
        if (!armed.contains(wd)) {
            ::inotify_rm_watch(inotify_.get(), wd);
        }
    }
    watches_ = std::move(armed);
}

void FolderWatcher::run() {
    alignas(inotify_event) char buffer[defaults::kWatchBufferBytes];
    pollfd descriptors[2] = {{inotify_.get(), POLLIN, 0}, {stop_.descriptor(), POLLIN, 0}};
    for (;;) {
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (descriptors[1].revents != 0) {
            return;
        }
        const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        if (length <= 0) {
            continue;
        }

        bool relevant = false;
        bool rearm = false;
        for (const char* cursor = buffer; cursor < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(cursor);
            cursor += sizeof(inotify_event) + event->len;
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                rearm = true;
                continue;
            }
            const auto found = watches_.find(event->wd);
            if (found == watches_.end()) {
                continue;
            }
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // A moved folder keeps its watch under its new name; drop it and look again.
                ::inotify_rm_watch(inotify_.get(), event->wd);
                watches_.erase(found);
                rearm = true;
                continue;
            }
            const Watch& watch = found->second;
            rearm = rearm || watch.standsIn;
            if (event->len == 0) {
                continue;
            }
            const std::string_view name(event->name);
            for (const auto& file : files_) {
                if (file.parent_path() == watch.folder && file.filename() == name) {
                    relevant = true;
                }
            }
        }
        if (rearm) {
            arm();
            // A file may have appeared in a folder that was not watched yet.
            relevant = true;
        }
        if (relevant) {
            onChange_();
        }
    }
}

}  // namespace corvane::detail
