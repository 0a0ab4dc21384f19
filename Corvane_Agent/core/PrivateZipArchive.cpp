#include "Corvane_Agent/core/PrivateZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/base/ErrnoText.h"

namespace corvane {

namespace {

constexpr mode_t kPrivateFileMode = 0600;

}  // namespace

std::optional<Error> writePrivateZipArchive(const std::vector<std::filesystem::path>& items,
                                            const std::filesystem::path& archive,
                                            const ZipProgress& progress, double progressStep) {
    // A file or link in the way goes; anything else there (a folder) makes the creation fail.
    ::unlink(archive.c_str());
    std::error_code ignored;
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kPrivateFileMode);
    const auto creationError = [&archive](int code) {
        return Error{"ZipArchiveErrorDomain", code,
                     "Cannot create " + archive.string() + ": " + errnoText(code)};
    };
    if (fd < 0) {
        return creationError(errno);
    }
    // The mode asked for at creation is narrowed by the umask only; this one is exact.
    const bool privateMode = ::fchmod(fd, kPrivateFileMode) == 0;
    const int modeError = errno;
    ::close(fd);
    if (!privateMode) {
        std::filesystem::remove(archive, ignored);
        return creationError(modeError);
    }
    auto failed = writeZipArchive(items, archive, progress, progressStep);
    if (failed) {
        std::filesystem::remove(archive, ignored);
    }
    return failed;
}

}  // namespace corvane
