#include "Corvane_Agent/script_jobs/PrivateFolderCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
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
constexpr std::uint64_t kSmallFileBytes = 4096;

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

// The bytes a file's copy may take: what its blocks hold, so that a sparse file (a terabyte of
// holes costs its user nothing) costs the budget nothing either. A file within one block is
// taken whole: some file systems keep small files without blocks of their own.
std::uint64_t allocatedBytes(const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    const auto held = static_cast<std::uint64_t>(std::max<blkcnt_t>(status.st_blocks, 0)) * 512;
    return std::min(size, std::max(held, kSmallFileBytes));
}

// Whether the user `reader` could read (a file) or list (a folder) the item; items in a folder
// that is not the copier's are taken only then, so that nothing the user may not see is sent on
// because they moved it into their folder.
bool readableBy(uid_t reader, const struct stat& status) {
    const mode_t needed = S_ISDIR(status.st_mode) ? (S_IRUSR | S_IXUSR) : S_IRUSR;
    const mode_t byOthers = S_ISDIR(status.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH;
    return (status.st_uid == reader && (status.st_mode & needed) == needed) ||
           (status.st_mode & byOthers) == byOthers;
}

// What the copy has taken so far, and what it may take: of the whole, and of the one folder of
// another user that it is in, if any.
struct Budget {
    std::size_t maxItems = 0;
    std::uint64_t maxBytes = 0;
    std::size_t items = 0;
    std::uint64_t bytes = 0;

    bool spent() const { return items >= maxItems || bytes >= maxBytes; }
    std::size_t itemsLeft() const { return maxItems - std::min(items, maxItems); }
    std::uint64_t bytesLeft() const { return maxBytes - std::min(bytes, maxBytes); }
};

class Copier {
  public:
    Copier(const FolderCopyBounds& bounds, dev_t device)
        : bounds_(bounds),
          device_(device),
          whole_{bounds.maxItems, bounds.maxTotalBytes},
          share_(whole_) {}

    // The root's own items first, then each folder of another user with a share of its own.
    // `reader` is the owner of the outermost other user's folder the copy is in, if any.
    void copyFolder(int source, int destination, std::optional<uid_t> reader, int depth) {
        bool more = false;
        const auto names = namesIn(source, std::min(whole_.itemsLeft(), share_.itemsLeft()), more);
        outcome_.stopped = outcome_.stopped || more;
        std::vector<std::pair<std::string, struct stat>> othersFolders;
        for (const auto& name : names) {
            if (mustStop()) {
                outcome_.stopped = true;
                return;
            }
            struct stat looked {};
            if (::fstatat(source, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0 ||
                looked.st_dev != device_ || (reader && !readableBy(*reader, looked))) {
                ++outcome_.leftOut;
            } else if (!reader && S_ISDIR(looked.st_mode) && looked.st_uid != ::geteuid()) {
                othersFolders.emplace_back(name, looked);
            } else {
                copyItem(source, destination, name, looked, reader, depth);
            }
        }
        for (const auto& [name, looked] : othersFolders) {
            if (mustStop()) {
                outcome_.stopped = true;
                return;
            }
            share_ = Budget{std::min(bounds_.otherUsersFolderMaxItems, whole_.itemsLeft()),
                            std::min(bounds_.otherUsersFolderMaxBytes, whole_.bytesLeft())};
            copyItem(source, destination, name, looked, looked.st_uid, depth);
            share_ = whole_;
        }
    }

    FolderCopyOutcome outcome() const { return outcome_; }

  private:
    bool mustStop() const {
        return whole_.spent() || share_.spent() || bounds_.clock->now() >= bounds_.deadline;
    }

    void take(std::size_t items, std::uint64_t bytes) {
        for (Budget* budget : {&whole_, &share_}) {
            budget->items += items;
            budget->bytes += bytes;
        }
    }

    void copyItem(int source, int destination, const std::string& name, const struct stat& looked,
                  std::optional<uid_t> reader, int depth) {
        if (S_ISDIR(looked.st_mode) && depth < bounds_.maxDepth) {
            take(1, 0);
            copySubfolder(source, destination, name, looked, reader, depth);
        } else if (S_ISREG(looked.st_mode) && (!reader || looked.st_nlink == 1)) {
            take(1, 0);
            copyFile(source, destination, name, looked, reader);
        } else {
            ++outcome_.leftOut;
        }
    }

    void copySubfolder(int source, int destination, const std::string& name,
                       const struct stat& looked, std::optional<uid_t> reader, int depth) {
        const OwnedDescriptor folder(::openat(source, name.c_str(), kFolderOpenFlags));
        struct stat opened {};
        if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || !S_ISDIR(opened.st_mode) ||
            !sameItem(looked, opened) || (reader && !readableBy(*reader, opened)) ||
            ::mkdirat(destination, name.c_str(), kCopyFolderMode) != 0) {
            ++outcome_.leftOut;
            return;
        }
        const OwnedDescriptor copy(::openat(destination, name.c_str(), kFolderOpenFlags));
        if (copy.get() < 0) {
            ++outcome_.leftOut;
            return;
        }
        copyFolder(folder.get(), copy.get(), reader, depth + 1);
    }

    void copyFile(int source, int destination, const std::string& name, const struct stat& looked,
                  std::optional<uid_t> reader) {
        const OwnedDescriptor file(::openat(source, name.c_str(), kFileOpenFlags));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            !sameItem(looked, opened) ||
            (reader && (opened.st_nlink != 1 || !readableBy(*reader, opened)))) {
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
        const std::uint64_t size = allocatedBytes(opened);
        std::uint64_t left =
            std::min({size, bounds_.maxFileBytes, whole_.bytesLeft(), share_.bytesLeft()});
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
            take(0, static_cast<std::uint64_t>(got));
        }
    }

    const FolderCopyBounds& bounds_;
    const dev_t device_;
    Budget whole_;
    // The share of the other user's folder being copied; the whole budget again outside one.
    Budget share_;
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
    copier.copyFolder(folder.get(), copy.get(),
                      opened.st_uid == ::geteuid() ? std::nullopt : std::optional(opened.st_uid),
                      0);
    return copier.outcome();
}

}  // namespace corvane
