#include "user_worker/XAuthorityTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/ErrnoText.h"
#include "platform/base/OwnedDescriptor.h"
#include "user_worker/WorkerLimits.h"

namespace corvane::user_worker {

namespace {

Error authorityError(int code, const std::string& cause) {
    return Error{"UserWorker", code, cause};
}

}  // namespace

Result<std::string> readXAuthority(std::string_view request) {
    const std::string path(request);
    const OwnedDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        const int code = errno;
        return authorityError(code, errnoText(code));
    }
    if (!S_ISREG(status.st_mode)) {
        return authorityError(EINVAL, "not a regular file");
    }
    if (status.st_size > static_cast<off_t>(kXAuthorityMaxBytes)) {
        return authorityError(EFBIG,
                              "larger than " + std::to_string(kXAuthorityMaxBytes) + " bytes");
    }
    std::string bytes(kXAuthorityMaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t read = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            const int code = errno;
            return authorityError(code, errnoText(code));
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    if (got > kXAuthorityMaxBytes) {
        return authorityError(EFBIG,
                              "larger than " + std::to_string(kXAuthorityMaxBytes) + " bytes");
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace corvane::user_worker
