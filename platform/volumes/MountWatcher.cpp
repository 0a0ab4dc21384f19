#include "platform/volumes/MountWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace corvane::volumes {

std::unique_ptr<MountWatcher> MountWatcher::start(std::shared_ptr<const VolumeSource> volumes,
                                                  const std::filesystem::path& mountInfo,
                                                  Handler handler) {
    const int tableFd = open(mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (tableFd < 0) {
        return nullptr;
    }
    std::unique_ptr<MountWatcher> watcher(
        new MountWatcher(std::move(volumes), tableFd, std::move(handler)));
    watcher->known_ = watcher->readMountPoints();
    // The kernel reports a changed table as a priority event (or an error) on the open file.
    watcher->watcher_ =
        DescriptorWatcher::start(tableFd, POLLPRI, [raw = watcher.get()](short reported) {
            if ((reported & (POLLPRI | POLLERR)) != 0) {
                raw->rescan();
            }
            return true;
        });
    if (!watcher->watcher_) {
        return nullptr;
    }
    return watcher;
}

MountWatcher::MountWatcher(std::shared_ptr<const VolumeSource> volumes, int tableFd,
                           Handler handler)
    : volumes_(std::move(volumes)), tableFd_(tableFd), handler_(std::move(handler)) {}

MountWatcher::~MountWatcher() {
    watcher_.reset();
    close(tableFd_);
}

std::set<std::filesystem::path> MountWatcher::readMountPoints() const {
    std::set<std::filesystem::path> points;
    if (const auto volumes = volumes_->mountedVolumes()) {
        for (const auto& volume : *volumes) {
            points.insert(volume.mountPoint);
        }
    }
    return points;
}

void MountWatcher::rescan() {
    std::vector<std::filesystem::path> added;
    {
        std::lock_guard lock(mutex_);
        const auto volumes = volumes_->mountedVolumes();
        // An unreadable table keeps the last reading, so a passing failure reports nothing twice.
        if (!volumes) {
            return;
        }
        std::set<std::filesystem::path> now;
        for (const auto& volume : *volumes) {
            if (now.insert(volume.mountPoint).second && !known_.contains(volume.mountPoint)) {
                added.push_back(volume.mountPoint);
            }
        }
        known_ = std::move(now);
    }
    for (const auto& point : added) {
        handler_(point);
    }
}

}  // namespace corvane::volumes
