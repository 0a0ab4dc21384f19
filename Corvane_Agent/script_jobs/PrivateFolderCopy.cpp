#include "Corvane_Agent/script_jobs/PrivateFolderCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/ErrnoText.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WriteAll.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kFileOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kCopyFolderMode = 0700;
constexpr mode_t kCopyFileMode = 0600;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

Error copyError(const fs::path& path, int code) {
    return Error{"FolderCopy", code, path.string() + ": " + errnoText(code)};
}

bool sameItem(const struct stat& looked, const struct stat& opened) {
    return looked.st_dev == opened.st_dev && looked.st_ino == opened.st_ino;
}

// The names in an open folder, at most `limit` of them; `more` tells whether others were left.
std::vector<std::string> namesIn(int folder, std::size_t limit, bool& more) {
    std::vector<std::string> names;
    more = false;
    DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return names;
    }
    // The listing shares its position with `folder`; it starts from the first entry.
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (names.size() == limit) {
            more = true;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

class Copier {
  public:
    Copier(const FolderCopyBounds& bounds, dev_t device) : bounds_(bounds), device_(device) {}

    void copyFolder(int source, int destination, bool ownFolder, int depth) {
        bool more = false;
        const auto names =
            namesIn(source, bounds_.maxItems - std::min(items_, bounds_.maxItems), more);
        outcome_.stopped = outcome_.stopped || more;
        for (const auto& name : names) {
            if (mustStop()) {
                outcome_.stopped = true;
                return;
            }
            copyItem(source, destination, name, ownFolder, depth);
        }
    }

    FolderCopyOutcome outcome() const { return outcome_; }

  private:
    bool mustStop() const {
        return items_ >= bounds_.maxItems || bytes_ >= bounds_.maxTotalBytes ||
               bounds_.clock->now() >= bounds_.deadline;
    }

    void copyItem(int source, int destination, const std::string& name, bool ownFolder, int depth) {
        struct stat looked {};
        if (::fstatat(source, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0 ||
            looked.st_dev != device_) {
            ++outcome_.leftOut;
            return;
        }
        if (S_ISDIR(looked.st_mode) && depth < bounds_.maxDepth) {
            ++items_;
            copySubfolder(source, destination, name, looked, ownFolder, depth);
        } else if (S_ISREG(looked.st_mode) && (ownFolder || looked.st_nlink == 1)) {
            ++items_;
            copyFile(source, destination, name, looked, ownFolder);
        } else {
            ++outcome_.leftOut;
        }
    }

    void copySubfolder(int source, int destination, const std::string& name,
                       const struct stat& looked, bool ownFolder, int depth) {
        const OwnedDescriptor folder(::openat(source, name.c_str(), kFolderOpenFlags));
        struct stat opened {};
        if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || !S_ISDIR(opened.st_mode) ||
            !sameItem(looked, opened) ||
            ::mkdirat(destination, name.c_str(), kCopyFolderMode) != 0) {
            ++outcome_.leftOut;
            return;
        }
        const OwnedDescriptor copy(::openat(destination, name.c_str(), kFolderOpenFlags));
        if (copy.get() < 0) {
            ++outcome_.leftOut;
            return;
        }
        copyFolder(folder.get(), copy.get(), ownFolder && opened.st_uid == ::geteuid(), depth + 1);
    }

    void copyFile(int source, int destination, const std::string& name, const struct stat& looked,
                  bool ownFolder) {
        const OwnedDescriptor file(::openat(source, name.c_str(), kFileOpenFlags));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            !sameItem(looked, opened) || (!ownFolder && opened.st_nlink != 1)) {
            ++outcome_.leftOut;
            return;
        }
        const OwnedDescriptor copy(::openat(destination, name.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                            kCopyFileMode));
        if (copy.get() < 0) {
            ++outcome_.leftOut;
            return;
        }
        ++outcome_.files;
        const auto size = static_cast<std::uint64_t>(std::max<off_t>(opened.st_size, 0));
        std::uint64_t left = std::min({size, bounds_.maxFileBytes, bounds_.maxTotalBytes - bytes_});
        outcome_.stopped = outcome_.stopped || left < size;
        std::array<char, kReadChunkBytes> chunk{};
        while (left > 0) {
            if (bounds_.clock->now() >= bounds_.deadline) {
                outcome_.stopped = true;
                return;
            }
            const ssize_t got =
                ::read(file.get(), chunk.data(),
                       static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size())));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 ||
                !writeAll(copy.get(),
                          std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
                return;
            }
            left -= static_cast<std::uint64_t>(got);
            bytes_ += static_cast<std::uint64_t>(got);
        }
    }

    const FolderCopyBounds& bounds_;
    const dev_t device_;
    std::size_t items_ = 0;
    std::uint64_t bytes_ = 0;
    FolderCopyOutcome outcome_;
};

}  // namespace

Result<FolderCopyOutcome> copyFolderPrivately(const fs::path& source, const fs::path& destination,
                                              const FolderCopyBounds& bounds) {
    const OwnedDescriptor folder(::open(source.c_str(), kFolderOpenFlags));
    struct stat opened {};
    if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0) {
        return copyError(source, errno);
    }
    if (::mkdir(destination.c_str(), kCopyFolderMode) != 0) {
        return copyError(destination, errno);
    }
    const OwnedDescriptor copy(::open(destination.c_str(), kFolderOpenFlags));
    if (copy.get() < 0) {
        return copyError(destination, errno);
    }
    Copier copier(bounds, opened.st_dev);
    copier.copyFolder(folder.get(), copy.get(), opened.st_uid == ::geteuid(), 0);
    return copier.outcome();
}

}  // namespace corvane
