#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "platform/base/OwnedDescriptor.h"
#include "platform/base/Result.h"

// Folders that hold root's files written by replacing them (a temporary file renamed over the old
// one): making them with a fixed mode, and one writer at a time through a lock on the folder. A
// lock dies with its process, so a killed writer never leaves the folder locked.
namespace corvane {

// Why a folder could not be made or locked, as the caller reports it: the path and the errno.
using FolderFailure = Error (*)(const std::filesystem::path& path, int code);

// Creates the missing folders above and including `folder`, each with `mode` whatever the umask.
inline Result<std::monostate> makeFolders(const std::filesystem::path& folder, mode_t mode,
                                          FolderFailure failure) {
    std::vector<std::filesystem::path> missing;
    std::error_code ignored;
    for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ignored);
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) {
            break;
        }
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (::mkdir(level->c_str(), mode) != 0 && errno != EEXIST) {
            return failure(*level, errno);
        }
        ::chmod(level->c_str(), mode);
    }
    return std::monostate{};
}

// A folder, open and locked (flock) for the life of the object; its end releases the lock.
class FolderLock {
  public:
    // Opens `folder` and waits for its lock. An exclusive lock, taken to write, first makes the
    // missing folders with `mode`.
    static Result<std::unique_ptr<FolderLock>> take(const std::filesystem::path& folder,
                                                    bool exclusive, mode_t mode,
                                                    FolderFailure failure) {
        if (exclusive) {
            if (auto made = makeFolders(folder, mode, failure); !made) {
                return made.error();
            }
        }
        auto lock = std::unique_ptr<FolderLock>(
            new FolderLock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        if (lock->fd_.get() < 0) {
            return failure(folder, errno);
        }
        while (::flock(lock->fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                return failure(folder, errno);
            }
        }
        return lock;
    }
    // The folder's descriptor, for syncing it after a rename.
    int fd() const { return fd_.get(); }

  private:
    explicit FolderLock(int fd) : fd_(fd) {}
    OwnedDescriptor fd_;
};

}  // namespace corvane
