#include "Corvane_Agent/core/DataFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/base/OwnedDescriptor.h"

#include "Corvane_Agent/core/Utility.h"

namespace corvane::dataFolder {

namespace {

Error fileError(const std::filesystem::path& path, const std::error_code& error) {
    return Error{"NSCocoaErrorDomain", error.value(), path.string() + ": " + error.message()};
}

Error errnoError(const std::filesystem::path& path, int code) {
    return fileError(path, std::error_code(code, std::generic_category()));
}

}  // namespace

Result<std::filesystem::path> ensurePrivate(const DataFolderEntry& entry) {
    const auto dataFolderAddress = Utility::dataFolderURL();
    if (!dataFolderAddress) {
        return Error{"CorvaneDataFolder", 0, std::string(notFoundMessage)};
    }
    std::filesystem::path folder = dataFolderAddress->filePath();
    std::optional<OwnedDescriptor> parent;
    parent.emplace(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent->get() < 0) {
        return Error{"CorvaneDataFolder", 0, std::string(notFoundMessage)};
    }
    for (const auto& part : std::filesystem::path(entry.relativePath)) {
        folder /= part;
        if (::mkdirat(parent->get(), part.c_str(), entry.folderMode) != 0 && errno != EEXIST) {
            return errnoError(folder, errno);
        }
        OwnedDescriptor opened(
            ::openat(parent->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (opened.get() < 0 || ::fstat(opened.get(), &status) != 0) {
            return errnoError(folder, errno);
        }
        if (status.st_uid != ::geteuid()) {
            return errnoError(folder, EPERM);
        }
        if ((status.st_mode & ALLPERMS) != entry.folderMode &&
            ::fchmod(opened.get(), entry.folderMode) != 0) {
            return errnoError(folder, errno);
        }
        parent.emplace(opened.release());
    }
    return folder;
}

Result<std::filesystem::path> ensure(const DataFolderEntry& entry) {
    const auto dataFolderAddress = Utility::dataFolderURL();
    std::error_code error;
    if (!dataFolderAddress) {
        return Error{"CorvaneDataFolder", 0, std::string(notFoundMessage)};
    }
    const std::filesystem::path root = dataFolderAddress->filePath();
    if (!entry.createsDataFolder && !std::filesystem::is_directory(root, error)) {
        return Error{"CorvaneDataFolder", 0, std::string(notFoundMessage)};
    }
    const std::filesystem::path folder = root / entry.relativePath;
    if (entry.createsDataFolder) {
        std::filesystem::create_directories(folder, error);
    } else if (!std::filesystem::is_directory(folder, error)) {
        error.clear();
        std::filesystem::create_directory(folder, error);
    }
    if (error) {
        return fileError(folder, error);
    }
    if (::chmod(folder.c_str(), entry.folderMode) != 0) {
        return fileError(folder, std::error_code(errno, std::generic_category()));
    }
    return folder;
}

}  // namespace corvane::dataFolder
