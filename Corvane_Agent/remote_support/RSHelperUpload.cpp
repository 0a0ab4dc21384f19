#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/ZipWriter.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/dispatch/Clock.h"
#include "platform/http/HttpSession.h"
#include "platform/url/Url.h"
#include "shared/Utf8.h"

namespace corvane::remote_support {
namespace {

namespace fs = std::filesystem;

std::mutex& uploadsMutex() {
    static std::mutex mutex;
    return mutex;
}

RSHelperUploads& configuredUploads() {
    static RSHelperUploads uploads;
    return uploads;
}

RSHelperUploads currentUploads() {
    std::lock_guard lock(uploadsMutex());
    return configuredUploads();
}

// "" for a text that does not decode.
std::string percentDecodedPath(const std::string& text) {
    const auto decoded = Url::removingPercentEncoding(text);
    return decoded && utf8::isValid(*decoded) ? *decoded : std::string();
}

// The agent user's own temporary folder (0700), made on first use. A folder of that name that is
// a link, another user's, or open to others is refused.
std::optional<fs::path> privateTemporaryFolder() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        LOG_ERROR("No temporary folder: " + error.message());
        return std::nullopt;
    }
    const fs::path folder = base / ("corvane-agent-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), limits::kPrivateFolderMode) != 0 && errno != EEXIST) {
        LOG_ERROR("Cannot create " + folder.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        LOG_ERROR("Refusing the temporary folder " + folder.string());
        return std::nullopt;
    }
    return folder;
}

std::string archiveStamp(Clock& clock) {
    return Utility::shared().withFormatterMain([&](DateFormatter& formatter) {
        formatter.setPattern(limits::kQuickArchiveStampFormat);
        return formatter.format(clock.now());
    });
}

void removeArchive(const fs::path& archive) {
    std::error_code ignored;
    fs::remove(archive, ignored);
}

// A whole decimal number, optionally with a leading "+".
std::optional<std::int64_t> rangeNumber(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '-') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Why the body of `file` cannot be sent, if it cannot. Only a regular file is read: a pipe or a
// device could hold the upload for ever, and its size is given as 0 anyway.
std::optional<std::string> readFailure(const std::string& file, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return file + ": not a regular file";
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return file + ": " + std::strerror(errno);
    }
    ::close(fd);
    return std::nullopt;
}

}  // namespace

void RSHelperFiles::configureUploads(RSHelperUploads uploads) {
    std::lock_guard lock(uploadsMutex());
    configuredUploads() = std::move(uploads);
}

ByteRange RSHelperFiles::parseRangeHeader(const std::string& rangeHeader, std::int64_t fileSize) {
    const std::int64_t last = fileSize - 1;
    if (rangeHeader.empty()) {
        return {0, last, limits::kRangeStatusWhole};
    }
    std::string range;
    if (const auto first = rangeHeader.find('='); first != std::string::npos) {
        const auto second = rangeHeader.find('=', first + 1);
        range = rangeHeader.substr(
            first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    if (range.find(',') != std::string::npos || range.starts_with('-')) {
        return {0, last, limits::kRangeStatusUnsatisfiable};
    }
    if (const auto start = rangeNumber(range)) {
        if (*start > last) {
            return {0, last, limits::kRangeStatusUnsatisfiable};
        }
        return {*start, last, limits::kRangeStatusPartial};
    }
    if (fileSize == 0) {
        return {0, -1, limits::kRangeStatusUnsatisfiable};
    }
    return {0, last, limits::kRangeStatusPartial};
}

std::string RSHelperFiles::quotedHeaderText(const std::string& name) {
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            continue;
        }
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text;
}

void RSHelperFiles::uploadFile(const std::string& guid, const std::string& path,
                               const std::string& rangeHeader,
                               const std::string& isZipAllDownloads) {
    LOG_INFO("Download request made -> allzip ->" + isZipAllDownloads);
    const std::vector<std::string> paths = StringUtil::splitAt(path, ",");
    std::string listed;
    for (const auto& item : paths) {
        listed += (listed.empty() ? "" : ", ") + item;
    }
    LOG_INFO("All Paths in Single String " + path);
    LOG_INFO("All Paths Breaked in array [" + listed + "]");

    const std::string first = percentDecodedPath(paths.front());
    std::error_code error;
    const auto firstStatus = fs::status(first, error);
    const bool exists = !first.empty() && fs::exists(firstStatus);
    if (paths.size() == 1 && isZipAllDownloads == "false" && exists &&
        !fs::is_directory(firstStatus)) {
        uploadToQuarn(guid, first, rangeHeader, false);
        return;
    }

    std::vector<fs::path> kept;
    for (const auto& item : paths) {
        const std::string decoded = percentDecodedPath(item);
        if (!decoded.empty() && fs::exists(decoded, error)) {
            kept.emplace_back(decoded);
        }
    }
    const RSHelperUploads uploads = currentUploads();
    std::optional<fs::path> folder =
        uploads.archiveFolder.empty() ? privateTemporaryFolder() : uploads.archiveFolder;
    if (!folder) {
        LOG_ERROR("Something went wrong while uploading file: no temporary folder");
        return;
    }
    Clock& clock = uploads.clock ? *uploads.clock : Clock::system();
    const fs::path archive = *folder / (archiveStamp(clock) + ".zip");
    if (const auto failed = writeZipArchive(kept, archive)) {
        LOG_ERROR("Something went wrong while uploading file " + failed->description);
        removeArchive(archive);
        return;
    }
    uploadToQuarn(guid, archive.string(), rangeHeader, true);
}

void RSHelperFiles::uploadToQuarn(const std::string& guid, const std::string& filePath,
                                  const std::string& rangeHeader, bool isZipfile) {
    const auto endAttempt = [isZipfile, filePath] {
        if (isZipfile) {
            removeArchive(filePath);
        }
    };
    const std::string serverPath = Utility::getValue(EncryptedSettingKey::serverPath);
    if (serverPath.empty()) {
        LOG_ERROR("No server path: the requested file is not uploaded");
        endAttempt();
        return;
    }
    const std::string address =
        serverPath + "/rsdownload.up?guid=" + Url::percentEncodedForQueryValue(guid);
    if (!http::isAbsoluteHttpUrl(address)) {
        LOG_ERROR("No upload address can be formed from the server path");
        endAttempt();
        return;
    }
    struct stat status {};
    if (::stat(filePath.c_str(), &status) != 0) {
        endAttempt();
        LOG_ERROR("catch");
        return;
    }
    const std::int64_t size = S_ISREG(status.st_mode) ? status.st_size : 0;
    const ByteRange range = parseRangeHeader(rangeHeader, size);
    const std::string name = quotedHeaderText(fs::path(filePath).filename().string());
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    const std::string day = Utility::shared().withFormatterMain([&](DateFormatter& formatter) {
        formatter.setPattern(limits::kListingDateFormat);
        return formatter.format(modified);
    });
    const std::string sizeText = std::to_string(size);

    http::Request request;
    request.method = "POST";
    request.url = address;
    request.headers = {
        {"Content-Type", "binary/octet-stream"},
        {"Connection", "Keep-Alive"},
        {"Cache-Control", "no-cache"},
        {"Corvane-Accept-Ranges", "0-" + sizeText},
        {"Corvane-Content-Range",
         "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" + sizeText},
        {"Corvane-Total-Length", sizeText},
        {"Corvane-Content-Length", std::to_string(range.end - range.start + 1)},
        {"Corvane-Content-Disposition", "attachment;filename=\"" + name + "\""},
        {"Corvane-Last-Modified", day},
        {"Corvane-Response-Code", std::to_string(range.status)},
        {"Corvane-Etag", "W/\"" + name + "_" + sizeText + "_" +
                             std::to_string(static_cast<std::int64_t>(status.st_mtim.tv_sec)) +
                             "\""},
    };
    const RSHelperUploads uploads = currentUploads();
    const auto session = uploads.session ? uploads.session : http::Session::shared();
    auto ended = [endAttempt, guid](http::DataResult result) {
        // The archive goes first, so that the last line marks the end.
        endAttempt();
        if (result.error) {
            LOG_ERROR("error=" + errorDescription(*result.error));
        } else if (!result.data) {
            LOG_ERROR("error=no data");
        } else {
            LOG_INFO("Requested file uploaded for " + guid);
        }
    };
    if (const auto unreadable = readFailure(filePath, status)) {
        // The server still gets its answer, with an empty body.
        LOG_ERROR("The requested file cannot be read, its body is empty: " + *unreadable);
        session->dataTask(std::move(request), std::move(ended));
        return;
    }
    LOG_INFO("Uploading the requested file " + fs::path(filePath).filename().string() + " (" +
             sizeText + " bytes)");
    session->uploadTask(std::move(request), filePath, std::move(ended));
}

}  // namespace corvane::remote_support
