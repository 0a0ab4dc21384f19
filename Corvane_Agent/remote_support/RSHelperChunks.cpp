#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RemoteFileTexts.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/base/WriteAll.h"

namespace corvane::remote_support {

bool RSHelperFiles::downloadFile(const std::vector<std::uint8_t>& byteData,
                                 const std::string& filePath, std::int64_t fileFullSize,
                                 RemoteReplies& socket) {
    const auto fail = [&socket](const std::string& cause) {
        LOG_ERROR(cause);
        socket.sendBinary(file_texts::uploadFailure(cause));
        return false;
    };
    // Appended when the file exists, created otherwise.
    const int fd = ::open(filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                          limits::kUploadedFileMode);
    if (fd < 0) {
        return fail(std::string("Could not write the upload: ") + std::strerror(errno));
    }
    const bool written = writeAll(
        fd, std::string_view(reinterpret_cast<const char*>(byteData.data()), byteData.size()));
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        return fail(std::string("Could not write the upload: ") + std::strerror(writeError));
    }
    struct stat status {};
    if (::stat(filePath.c_str(), &status) != 0) {
        return fail(std::string("Could not read the upload's size: ") + std::strerror(errno));
    }
    const std::int64_t percent = fileFullSize == 0 ? 0 : status.st_size * 100 / fileFullSize;
    socket.sendBinary(file_texts::bytes("FS:UP" + file_texts::padded(percent, 3)));
    if (percent == 100) {
        socket.sendBinary(file_texts::bytes(
            "FS:UC" + file_texts::padded(file_texts::characterCount(filePath), 5) + filePath));
    }
    return true;
}

}  // namespace corvane::remote_support
