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
#include "Corvane_Agent/remote_support/RemoteFileTexts.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "Corvane_Agent/remote_support/UserFileRights.h"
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

std::string consoleUserOf(const RSHelperUploads& uploads) {
    return uploads.consoleUser ? uploads.consoleUser() : "";
}

// A fresh folder (0700) of the user whose rights the calling thread has, inside `base` (the
// system's temporary folder when empty); an error's text when none can be made.
Result<fs::path> freshArchiveFolder(const fs::path& base) {
    std::error_code error;
    const fs::path parent = base.empty() ? fs::temp_directory_path(error) : base;
    if (error) {
        return Error{"RSHelper", error.value(), "No temporary folder: " + error.message()};
    }
    std::string pattern = (parent / "corvane-upload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Error{"RSHelper", errno,
                     std::string("No temporary folder: ") + std::strerror(errno)};
    }
    return fs::path(pattern);
}

std::string archiveStamp(Clock& clock) {
    return Utility::shared().withFormatterMain([&](DateFormatter& formatter) {
        formatter.setPattern(limits::kQuickArchiveStampFormat);
        return formatter.format(clock.now());
    });
}

// The archive and its folder are the console user's: removed with that user's rights, so that
// a link put in their place cannot turn the removal to another file.
void removeArchive(const fs::path& archive, const std::string& user) {
    if (const auto rights = UserFileRights::take(user)) {
        std::error_code ignored;
        fs::remove(archive, ignored);
        fs::remove(archive.parent_path(), ignored);
    }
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

// The requested file as the console user may see it: its attributes, and a descriptor open for
// reading when it can be read. Only a regular file is opened: a pipe or a device could hold the
// upload for ever, and its size is given as 0 anyway.
struct RequestedFile {
    int statusError = 0;  // of the attributes; 0 when they were read
    struct stat status {};
    int fd = -1;
    std::string readFailure;  // why fd is -1 although the attributes were read
};

RequestedFile openAsUser(const std::string& file, const std::string& user) {
    RequestedFile opened;
    const auto rights = UserFileRights::take(user);
    if (!rights) {
        opened.statusError = EACCES;
        return opened;
    }
    if (::stat(file.c_str(), &opened.status) != 0) {
        opened.statusError = errno;
        return opened;
    }
    if (!S_ISREG(opened.status.st_mode)) {
        opened.readFailure = file + ": not a regular file";
        return opened;
    }
    opened.fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened.fd < 0) {
        opened.readFailure = file + ": " + std::strerror(errno);
    }
    return opened;
}

// The server's upload address for a request; none (logged) when the server path gives none.
std::optional<std::string> uploadAddress(const std::string& guid) {
    const std::string serverPath = Utility::getValue(EncryptedSettingKey::serverPath);
    if (serverPath.empty()) {
        LOG_ERROR("No server path: the requested file is not uploaded");
        return std::nullopt;
    }
    const std::string address =
        serverPath + "/rsdownload.up?guid=" + Url::percentEncodedForQueryValue(guid);
    if (!http::isAbsoluteHttpUrl(address)) {
        LOG_ERROR("No upload address can be formed from the server path");
        return std::nullopt;
    }
    return address;
}

// The upload's request with the headers that describe the file and the requested range.
http::Request uploadRequest(const std::string& address, const std::string& fileName,
                            std::int64_t size, std::chrono::system_clock::time_point modified,
                            const std::string& rangeHeader) {
    const ByteRange range = RSHelperFiles::parseRangeHeader(rangeHeader, size);
    const std::string name = RSHelperFiles::quotedHeaderText(fileName);
    const std::string day = Utility::shared().withFormatterMain([&](DateFormatter& formatter) {
        formatter.setPattern(limits::kListingDateFormat);
        return formatter.format(modified);
    });
    const std::string sizeText = std::to_string(size);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count();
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
        {"Corvane-Etag", "W/\"" + name + "_" + sizeText + "_" + std::to_string(seconds) + "\""},
    };
    return request;
}

// The server is not left waiting when nothing could be read for it (no console user, an archive
// that could not be made): it gets the upload's answer for an empty file, as for a file that
// cannot be read.
void answerWithoutFile(const std::string& guid, const std::string& fileName,
                       const std::string& rangeHeader, const RSHelperUploads& uploads,
                       Clock& clock) {
    const auto address = uploadAddress(guid);
    if (!address) {
        return;
    }
    http::Request request = uploadRequest(*address, fileName, 0, clock.now(), rangeHeader);
    const auto session = uploads.session ? uploads.session : http::Session::shared();
    session->dataTask(std::move(request), [guid](http::DataResult result) {
        if (result.error) {
            LOG_ERROR("error=" + errorDescription(*result.error));
        } else {
            LOG_INFO("Requested file uploaded for " + guid + " with an empty body");
        }
    });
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

    const RSHelperUploads uploads = currentUploads();
    Clock& clock = uploads.clock ? *uploads.clock : Clock::system();
    const std::string stamp = archiveStamp(clock);
    // The server asks for files of the user's machine: it gets what the console user may read;
    // without a console user nothing is read, and the server gets the answer of an empty file.
    const std::string user = consoleUserOf(uploads);
    std::optional<std::string> single;
    std::optional<fs::path> archive;
    std::optional<Error> failed;
    {
        auto rights = UserFileRights::take(user);
        if (!rights) {
            failed = rights.error();
        } else {
            const std::string first = percentDecodedPath(paths.front());
            std::error_code error;
            const auto firstStatus = fs::status(first, error);
            const bool exists = !first.empty() && fs::exists(firstStatus);
            if (paths.size() == 1 && isZipAllDownloads == "false" && exists &&
                !fs::is_directory(firstStatus)) {
                single = first;
            } else {
                std::vector<fs::path> kept;
                for (const auto& item : paths) {
                    const std::string decoded = percentDecodedPath(item);
                    if (!decoded.empty() && fs::exists(decoded, error)) {
                        kept.emplace_back(decoded);
                    }
                }
                auto folder = freshArchiveFolder(uploads.archiveFolder);
                if (!folder) {
                    failed = folder.error();
                } else {
                    archive = folder.value() / (stamp + ".zip");
                    failed = writeZipArchive(kept, *archive);
                }
            }
        }
    }
    if (failed) {
        std::vector<fs::path> requested;
        for (const auto& item : paths) {
            requested.emplace_back(percentDecodedPath(item));
        }
        LOG_ERROR("Something went wrong while uploading file " +
                  file_texts::hidingPaths(failed->description, requested));
        if (archive) {
            removeArchive(*archive, user);
        }
        const bool oneFile = paths.size() == 1 && isZipAllDownloads == "false";
        answerWithoutFile(guid, oneFile ? requested.front().filename().string() : stamp + ".zip",
                          rangeHeader, uploads, clock);
        return;
    }
    if (single) {
        uploadToQuarn(guid, *single, rangeHeader, false);
    } else {
        uploadToQuarn(guid, archive->string(), rangeHeader, true);
    }
}

void RSHelperFiles::uploadToQuarn(const std::string& guid, const std::string& filePath,
                                  const std::string& rangeHeader, bool isZipfile) {
    const RSHelperUploads uploads = currentUploads();
    const std::string user = consoleUserOf(uploads);
    const auto endAttempt = [isZipfile, filePath, user] {
        if (isZipfile) {
            removeArchive(filePath, user);
        }
    };
    const auto address = uploadAddress(guid);
    if (!address) {
        endAttempt();
        return;
    }
    RequestedFile requested = openAsUser(filePath, user);
    if (requested.statusError != 0) {
        endAttempt();
        LOG_ERROR("catch");
        return;
    }
    const struct stat& status = requested.status;
    const std::int64_t size = S_ISREG(status.st_mode) ? status.st_size : 0;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    http::Request request = uploadRequest(*address, fs::path(filePath).filename().string(), size,
                                          modified, rangeHeader);
    const std::string sizeText = std::to_string(size);
    const auto session = uploads.session ? uploads.session : http::Session::shared();
    const int fd = requested.fd;
    auto ended = [endAttempt, guid, fd](http::DataResult result) {
        if (fd >= 0) {
            ::close(fd);
        }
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
    if (fd < 0) {
        // The server still gets its answer, with an empty body.
        LOG_ERROR("The requested file cannot be read, its body is empty: " + requested.readFailure);
        session->dataTask(std::move(request), std::move(ended));
        return;
    }
    LOG_INFO("Uploading the requested file " + fs::path(filePath).filename().string() + " (" +
             sizeText + " bytes)");
    // The body is read from what the user opened, not from the path again: as root, a path that
    // changed meanwhile could lead to a file the user may not read.
    session->uploadTask(std::move(request), "/proc/self/fd/" + std::to_string(fd),
                        std::move(ended));
}

}  // namespace corvane::remote_support
