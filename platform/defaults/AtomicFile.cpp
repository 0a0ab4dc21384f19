#include "platform/defaults/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/base/ErrnoText.h"
#include "platform/base/WriteAll.h"
#include "platform/defaults/PlistFile.h"

namespace corvane::detail {

namespace {

FileIdentity identityFromStat(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    return identity;
}

Error writeError(std::string description) {
    return Error{std::string(kPlistErrorDomain), static_cast<int>(PlistErrorCode::fileNotWritten),
                 std::move(description)};
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    if (exists != other.exists) {
        return false;
    }
    return !exists ||
           (device == other.device && inode == other.inode && size == other.size &&
            modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec);
}

FileIdentity identityOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return {};
    }
    return identityFromStat(status);
}

Result<FileIdentity> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                         mode_t mode) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string temporary = (folder / name).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return writeError("cannot create a temporary file in " + folder.string() + ": " +
                          errnoText(errno));
    }

    struct stat status {};
    const char* failedStep = nullptr;
    int error = 0;
    const auto fail = [&](const char* step) {
        failedStep = step;
        error = errno;
    };
    if (!writeAll(fd, bytes)) {
        fail("write");
    } else if (::fchmod(fd, mode) != 0) {
        fail("chmod");
    } else if (::fsync(fd) != 0) {
        fail("fsync");
    } else if (::fstat(fd, &status) != 0) {
        fail("fstat");
    }
    if (::close(fd) != 0 && failedStep == nullptr) {
        fail("close");
    }
    if (failedStep == nullptr && ::rename(temporary.c_str(), path.c_str()) != 0) {
        fail("rename");
    }
    if (failedStep != nullptr) {
        ::unlink(temporary.c_str());
        return writeError(std::string(failedStep) + " of " + path.string() +
                          " failed: " + errnoText(error));
    }

    // Makes the rename itself durable; a folder that cannot be synced is not an error.
    if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return identityFromStat(status);
}

bool createFolders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path current;
    for (const auto& component : folder) {
        current /= component;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace corvane::detail
