#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/dispatch/DescriptorWatcher.h"
#include "platform/volumes/MountTable.h"

// Tells of volumes as they are mounted: the kernel wakes a reader of the mount table with a
// priority event whenever the table changes; each wake reads the table again and reports every
// mount point that the last reading did not have. Removed and unchanged entries are not reported.
//
// Thread-safety: the handler runs on the watcher's thread (or the caller's, for rescan()); one
// mutex guards the last reading and is not held while the handler runs. The destructor stops the
// watching and must not run on the watcher's thread.
namespace corvane::volumes {

class MountWatcher {
  public:
    using Handler = std::function<void(const std::filesystem::path& mountPoint)>;

    // Reads the table once as the starting point (nothing is reported for it), then watches
    // `mountInfo`. None when the table cannot be opened.
    static std::unique_ptr<MountWatcher> start(std::shared_ptr<const VolumeSource> volumes,
                                               const std::filesystem::path& mountInfo,
                                               Handler handler);
    ~MountWatcher();
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    // Compares the table with the last reading now; what the watcher does on each wake.
    void rescan();

  private:
    MountWatcher(std::shared_ptr<const VolumeSource> volumes, int tableFd, Handler handler);
    std::set<std::filesystem::path> readMountPoints() const;

    const std::shared_ptr<const VolumeSource> volumes_;
    const int tableFd_;
    const Handler handler_;
    std::mutex mutex_;
    std::set<std::filesystem::path> known_;  // guarded by mutex_
    std::unique_ptr<DescriptorWatcher> watcher_;
};

}  // namespace corvane::volumes
