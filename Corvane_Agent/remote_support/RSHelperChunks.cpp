#include <sys/resource.h>

#include <charconv>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RemoteFileTexts.h"

namespace corvane::remote_support {

bool RSHelperFiles::downloadFile(const UserFiles& files, const std::vector<std::uint8_t>& byteData,
                                 const std::string& filePath, std::int64_t fileFullSize,
                                 RemoteReplies& socket) {
    // Appended when the file exists, created otherwise, by the console user. The viewer's upload
    // may be as large as the user may write (their disk quota bounds it, as for any program of
    // theirs); the announced size is the viewer's word only.
    asuser::UserTaskLimits limits;
    limits.fileBytes = RLIM_INFINITY;
    const auto written = files.run(
        "append",
        {filePath, std::string(reinterpret_cast<const char*>(byteData.data()), byteData.size())},
        limits);
    if (!written) {
        const std::string cause = "Could not write the upload: " + written.error().description;
        LOG_ERROR(cause);
        socket.sendBinary(file_texts::uploadFailure(cause));
        return false;
    }
    std::int64_t size = 0;
    std::from_chars(written.value().data(), written.value().data() + written.value().size(), size);
    const std::int64_t percent = fileFullSize == 0 ? 0 : size * 100 / fileFullSize;
    socket.sendBinary(file_texts::bytes("FS:UP" + file_texts::padded(percent, 3)));
    if (percent == 100) {
        socket.sendBinary(file_texts::bytes(
            "FS:UC" + file_texts::padded(file_texts::characterCount(filePath), 5) + filePath));
    }
    return true;
}

}  // namespace corvane::remote_support
