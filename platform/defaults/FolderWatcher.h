#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WakeEvent.h"

// Change detection for the preferences cache; not part of the public API.
namespace corvane::detail {

// Calls `onChange` on its own thread whenever one of `files` may have been created, replaced,
// rewritten or removed. It watches the FOLDERS with inotify, since an atomic replacement gives the
// file a new inode and a watch on the file itself would go stale. A folder that does not exist
// (yet) is waited for through its nearest existing ancestor, and watched once it appears.
// `onChange` can fire when nothing changed; callers compare file identities.
class FolderWatcher {
  public:
    FolderWatcher(std::vector<std::filesystem::path> files, std::function<void()> onChange);
    // Stops and joins the thread; must not be called from `onChange`.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // False when inotify could not be set up; then `onChange` is never called.
    bool running() const { return thread_.joinable(); }

  private:
    void arm();
    void run();

    const std::vector<std::filesystem::path> files_;
    const std::function<void()> onChange_;
    const OwnedDescriptor inotify_;
    const WakeEvent stop_;
    struct Watch {
        std::filesystem::path folder;
        bool standsIn = false;  // watched in place of a missing folder below it
    };
    // By watch descriptor. Touched by the constructor before the thread starts, then by the
    // thread only.
    std::map<int, Watch> watches_;
    std::thread thread_;
};

}  // namespace corvane::detail
