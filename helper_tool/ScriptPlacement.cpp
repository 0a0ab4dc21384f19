#include "helper_tool/ScriptPlacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "helper_tool/FolderWalk.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WriteAll.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"
#include "shared/HelperProtocol.h"

namespace corvane::helper {

namespace {

constexpr const char* kPlacementLogPrefix = "VornCommandLineHelper Helper placeScript: ";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kScriptMode = 0700;
constexpr const char* kProfileLogPrefix = "VornCommandLineHelper Helper placeLoginProfile: ";
constexpr mode_t kProfileMode = 0644;

constexpr const char* kFileLogPrefix = "VornCommandLineHelper Helper placeFile: ";
constexpr mode_t kPlacedFileMode = 0644;

enum class Failure { invalidName = 1, folder, existing, create, write, rename, source };

Error failure(Failure kind, std::string description) {
    return Error{kPlacementErrorDomain, static_cast<int>(kind), std::move(description)};
}

Error posixFailure(Failure kind, const std::string& what, int code) {
    return failure(kind, what + ": " + std::strerror(code));
}

bool isSinglePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The folder, opened without following a link, made root's and 0755 when it is not.
Result<int> openRootOnlyFolder(const std::filesystem::path& folder) {
    // Made one by one with an explicit mode: the umask is the whole process's.
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), kFolderMode) == 0) {
            ::chmod(prefix.c_str(), kFolderMode);
        }
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return posixFailure(Failure::folder, "Could not open " + folder.string(), errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        return posixFailure(Failure::folder, "Could not inspect " + folder.string(), code);
    }
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (status.st_uid != ::geteuid() || othersMayWrite) {
        if (::fchown(fd, ::geteuid(), ::getegid()) != 0 || ::fchmod(fd, kFolderMode) != 0) {
            const int code = errno;
            ::close(fd);
            return posixFailure(Failure::folder, "Could not secure " + folder.string(), code);
        }
        systemlog::info(std::string(kPlacementLogPrefix) + "made " + folder.string() +
                        " root's and writable by root alone");
    }
    return fd;
}

// Moves `fromName` to `toName` unless a name is there already, whatever it is; a link at either
// name is moved or refused, never followed.
bool renameWithoutReplacing(int fromFolder, const char* fromName, int toFolder,
                            const char* toName) {
    if (::renameat2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        return false;
    }
    // A file system without the flag: a hard link is refused the same way when the name is taken.
    if (::linkat(fromFolder, fromName, toFolder, toName, 0) != 0) {
        return false;
    }
    ::unlinkat(fromFolder, fromName, 0);
    return true;
}

bool copyAll(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count == 0;
        }
        if (!writeAll(to, std::string_view(buffer, static_cast<std::size_t>(count)))) {
            return false;
        }
    }
}

// Another volume: the bytes go to a fresh file under a temporary name in the destination folder,
// made final there, then renamed to the name.
Result<std::string> copyIntoPlace(int source, int folder, const std::string& name,
                                  const std::string& path) {
    static std::atomic<unsigned> copies{0};
    const std::string temporaryName =
        "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(++copies) + ".part";
    const OwnedDescriptor copy(::openat(folder, temporaryName.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        S_IRUSR | S_IWUSR));
    if (copy.get() < 0) {
        return posixFailure(Failure::create, "Could not create a file beside " + path, errno);
    }
    if (::fchmod(copy.get(), kPlacedFileMode) != 0 || !copyAll(source, copy.get()) ||
        ::fsync(copy.get()) != 0) {
        const int code = errno;
        ::unlinkat(folder, temporaryName.c_str(), 0);
        return posixFailure(Failure::write, "Could not write " + path, code);
    }
    if (!renameWithoutReplacing(folder, temporaryName.c_str(), folder, name.c_str())) {
        const int code = errno;
        ::unlinkat(folder, temporaryName.c_str(), 0);
        return posixFailure(Failure::rename, "Could not place " + path, code);
    }
    return path;
}

}  // namespace

Result<std::string> placeScript(const std::string& fileName, std::string_view content) {
    systemlog::info(std::string(kPlacementLogPrefix) + "name: " + fileName +
                    ", length: " + std::to_string(content.size()));
    if (!isSinglePathComponent(fileName)) {
        return failure(Failure::invalidName,
                       "Invalid file name \"" + fileName + "\": not a single path component");
    }
    const std::filesystem::path folder = paths::resolve(helper_protocol::kScriptFolderPath);
    const std::string path = (folder / fileName).string();
    auto opened = openRootOnlyFolder(folder);
    if (!opened) {
        systemlog::error(std::string(kPlacementLogPrefix) + opened.error().description);
        return opened.error();
    }
    const int folderFd = opened.value();
    const auto fail = [&](Error error) -> Result<std::string> {
        ::close(folderFd);
        systemlog::error(std::string(kPlacementLogPrefix) + error.description);
        return error;
    };
    if (::unlinkat(folderFd, fileName.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(posixFailure(Failure::existing, "Could not remove " + path, errno));
    }
    const int fd = ::openat(folderFd, fileName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kScriptMode);
    if (fd < 0) {
        return fail(posixFailure(Failure::create, "Could not create " + path, errno));
    }
    const bool written = ::fchmod(fd, kScriptMode) == 0 && writeAll(fd, content);
    const int code = errno;
    if (::close(fd) != 0 || !written) {
        ::unlinkat(folderFd, fileName.c_str(), 0);
        return fail(
            posixFailure(Failure::write, "Could not write " + path, written ? errno : code));
    }
    ::close(folderFd);
    systemlog::info(std::string(kPlacementLogPrefix) + "placed " + path);
    return path;
}

Result<std::string> placeLoginProfile(const std::string& fileName, std::string_view content) {
    systemlog::info(std::string(kProfileLogPrefix) + "name: " + fileName +
                    ", length: " + std::to_string(content.size()));
    // A name in the rights folder, or else one in the profile folder.
    const std::string_view rightsFolder = helper_protocol::kAuthRightsFolderPath;
    const bool inRightsFolder = std::string_view(fileName).starts_with(rightsFolder);
    const std::string name = inRightsFolder ? fileName.substr(rightsFolder.size()) : fileName;
    if (!isSinglePathComponent(name)) {
        return failure(Failure::invalidName,
                       "Invalid file name \"" + fileName + "\": not a single path component");
    }
    const std::filesystem::path folder =
        paths::resolve(inRightsFolder ? helper_protocol::kAuthRightsFolderPath
                                      : helper_protocol::kLoginProfileFolderPath);
    const std::string path = (folder / name).string();
    auto opened = openRootOnlyFolder(folder);
    if (!opened) {
        systemlog::error(std::string(kProfileLogPrefix) + opened.error().description);
        return opened.error();
    }
    const int folderFd = opened.value();
    const std::string temporaryName = "." + name + ".new";
    const auto fail = [&](Error error) -> Result<std::string> {
        ::unlinkat(folderFd, temporaryName.c_str(), 0);
        ::close(folderFd);
        systemlog::error(std::string(kProfileLogPrefix) + error.description);
        return error;
    };
    if (::unlinkat(folderFd, temporaryName.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(posixFailure(Failure::existing, "Could not remove " + temporaryName, errno));
    }
    const int fd = ::openat(folderFd, temporaryName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kProfileMode);
    if (fd < 0) {
        return fail(posixFailure(Failure::create, "Could not create " + temporaryName, errno));
    }
    const bool written =
        ::fchmod(fd, kProfileMode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    const int code = errno;
    if (::close(fd) != 0 || !written) {
        return fail(
            posixFailure(Failure::write, "Could not write " + path, written ? errno : code));
    }
    if (::renameat(folderFd, temporaryName.c_str(), folderFd, name.c_str()) != 0) {
        return fail(posixFailure(Failure::rename, "Could not replace " + path, errno));
    }
    ::fsync(folderFd);
    ::close(folderFd);
    systemlog::info(std::string(kProfileLogPrefix) + "placed " + path);
    return path;
}

Result<std::string> placeFile(const std::string& source, const std::string& destination) {
    systemlog::info(std::string(kFileLogPrefix) + "from " + source + " to " + destination);
    const auto fail = [](Error error) -> Result<std::string> {
        systemlog::error(std::string(kFileLogPrefix) + error.description);
        return error;
    };
    const std::filesystem::path target(destination);
    const std::string name = target.filename().string();
    if (!source.starts_with('/') || !destination.starts_with('/') || !isSinglePathComponent(name)) {
        return fail(failure(Failure::invalidName,
                            "Not absolute paths of files: " + source + ", " + destination));
    }
    const OwnedDescriptor file(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        return fail(posixFailure(Failure::source, "Could not open " + source, errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(failure(Failure::source, source + " is not a regular file"));
    }
    // Final before it can be seen at its name: owner and mode are set on the file itself, never
    // through a path that someone could point elsewhere in the meantime.
    if (::fchown(file.get(), ::geteuid(), ::getegid()) != 0 ||
        ::fchmod(file.get(), kPlacedFileMode) != 0) {
        return fail(posixFailure(Failure::source, "Could not secure " + source, errno));
    }
    // Walked to without following a link that another user could have made, and written into
    // through the descriptor: a folder on the way turned into a link later changes nothing.
    const auto walked = openFolderByWalk(target.parent_path());
    if (!walked) {
        return fail(failure(Failure::folder,
                            "Could not place " + destination + ": " + walked.error().description));
    }
    const OwnedDescriptor folder(walked.value());
    if (renameWithoutReplacing(AT_FDCWD, source.c_str(), folder.get(), name.c_str())) {
        systemlog::info(std::string(kFileLogPrefix) + "placed " + destination);
        return destination;
    }
    if (errno != EXDEV) {
        return fail(posixFailure(Failure::rename, "Could not place " + destination, errno));
    }
    auto copied = copyIntoPlace(file.get(), folder.get(), name, destination);
    if (!copied) {
        return fail(copied.error());
    }
    ::unlink(source.c_str());
    systemlog::info(std::string(kFileLogPrefix) + "placed " + destination);
    return copied;
}

}  // namespace corvane::helper
