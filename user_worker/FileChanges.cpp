#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/asuser/TaskFields.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WriteAll.h"
#include "user_worker/FileTasks.h"
#include "user_worker/WorkerLimits.h"

namespace corvane::user_worker {
namespace {

namespace fs = std::filesystem;

Error systemError(int code) {
    return Error{"UserWorker", code, errnoText(code)};
}

Error systemError(const std::error_code& error) {
    return Error{"UserWorker", error.value(), error.message()};
}

}  // namespace

Result<std::string> makeFolder(std::string_view request) {
    if (::mkdir(std::string(request).c_str(), kCreatedFolderMode) != 0) {
        return systemError(errno);
    }
    return std::string();
}

Result<std::string> removeItem(std::string_view request) {
    std::error_code error;
    fs::remove_all(fs::path(request), error);
    if (error) {
        return systemError(error);
    }
    return std::string();
}

Result<std::string> emptyFolder(std::string_view request) {
    std::error_code error;
    for (fs::directory_iterator it(fs::path(request), error), end; !error && it != end;
         it.increment(error)) {
        fs::remove_all(it->path(), error);
    }
    if (error) {
        return systemError(error);
    }
    return std::string();
}

Result<std::string> fileSize(std::string_view request) {
    struct stat status {};
    return std::to_string(::stat(std::string(request).c_str(), &status) == 0 ? status.st_size : 0);
}

Result<std::string> appendToFile(std::string_view request) {
    const auto fields = asuser::splitFields(request, 2);
    if (fields.size() != 2) {
        return Error{"UserWorker", EINVAL, "An append names a file and its bytes"};
    }
    // Without O_NONBLOCK a FIFO would hold the task until someone read it; without O_NOFOLLOW a
    // link would lead the bytes elsewhere.
    const OwnedDescriptor file(
        ::open(std::string(fields[0]).c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
               kUploadedFileMode));
    if (file.get() < 0) {
        // A link (ELOOP), or a FIFO or socket nobody reads (ENXIO): said as what it is.
        const int code = errno;
        struct stat found {};
        if (::lstat(std::string(fields[0]).c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
            return Error{"UserWorker", code, "not a regular file"};
        }
        return systemError(code);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return systemError(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return Error{"UserWorker", EINVAL, "not a regular file"};
    }
    if (!writeAll(file.get(), fields[1])) {
        return systemError(errno);
    }
    if (::fstat(file.get(), &status) != 0) {
        return systemError(errno);
    }
    return std::to_string(status.st_size);
}

Result<std::string> removeArchive(std::string_view request) {
    const fs::path archive(request);
    std::error_code ignored;
    fs::remove(archive, ignored);
    fs::remove(archive.parent_path(), ignored);
    return std::string();
}

Result<std::string> makeTempFolder(std::string_view request) {
    std::string pattern = (fs::path(request) / "corvane-upload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return systemError(errno);
    }
    return pattern;
}

}  // namespace corvane::user_worker
