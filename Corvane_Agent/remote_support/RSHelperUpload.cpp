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
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RemoteFileTexts.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/asuser/TaskFields.h"
#include "platform/base/OwnedDescriptor.h"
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

UserFiles userFilesOf(const RSHelperUploads& uploads) {
    return UserFiles(uploads.userTasks, uploads.consoleUser ? uploads.consoleUser() : "");
}

// A fresh folder (0700) of the console user's, inside `base` (the system's temporary folder when
// empty); an error's text when none can be made.
Result<fs::path> freshArchiveFolder(const UserFiles& files, const fs::path& base) {
    std::error_code error;
    const fs::path parent = base.empty() ? fs::temp_directory_path(error) : base;
    if (error) {
        return Error{"RSHelper", error.value(), "No temporary folder: " + error.message()};
    }
    auto made = files.run("make-temp-folder", {parent.string()});
    if (!made) {
        return Error{"RSHelper", made.error().code,
                     "No temporary folder: " + made.error().description};
    }
    return fs::path(made.value());
}

std::string archiveStamp(Clock& clock) {
    return Utility::shared().withFormatterMain([&](DateFormatter& formatter) {
        formatter.setPattern(limits::kQuickArchiveStampFormat);
        return formatter.format(clock.now());
    });
}

// The archive and its folder are the console user's: removed as that user, so that a link put
// in their place cannot turn the removal to another file.
void removeArchive(const fs::path& archive, const UserFiles& files) {
    [[maybe_unused]] const auto removed = files.run("remove-archive", {archive.string()});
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
// reading when it can be read, which the user opened. Only a regular file is opened: a pipe or a
// device could hold the upload for ever, and its size is given as 0 anyway.
struct RequestedFile {
    int statusError = 0;  // of the attributes; 0 when they were read
    struct stat status {};
    int fd = -1;              // the caller's to close
    std::string readFailure;  // why fd is -1 although the attributes were read
};

std::int64_t fieldNumber(std::string_view text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

RequestedFile openAsUser(const std::string& file, const UserFiles& files) {
    RequestedFile opened;
    auto reply = files.perform("open-read", {file});
    if (!reply) {
        opened.statusError = reply.error().code != 0 ? reply.error().code : EACCES;
        return opened;
    }
    const auto fields = asuser::splitFields(reply.value().output);
    if (fields.size() < 4) {
        opened.statusError = EPROTO;
        return opened;
    }
    opened.status.st_mode = static_cast<mode_t>(fieldNumber(fields[0]));
    opened.status.st_size = static_cast<off_t>(fieldNumber(fields[1]));
    opened.status.st_mtim.tv_sec = static_cast<time_t>(fieldNumber(fields[2]));
    opened.status.st_mtim.tv_nsec = static_cast<long>(fieldNumber(fields[3]));
    OwnedDescriptor& handed = reply.value().descriptor;
    struct stat checked {};
    if (fields.size() > 4) {
        opened.readFailure = fields[4];
    } else if (handed.get() < 0 || ::fstat(handed.get(), &checked) != 0 ||
               !S_ISREG(checked.st_mode)) {
        opened.readFailure = file + ": not a regular file";
    } else {
        // The file's own attributes, not the user's word for them.
        opened.status = checked;
        opened.fd = handed.release();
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
    const UserFiles files = userFilesOf(uploads);
    // What kind of item the console user finds at a decoded path; "missing" for none.
    const auto kindOf = [&files](const std::string& decoded) -> Result<std::string> {
        if (decoded.empty()) {
            return std::string("missing");
        }
        return files.run("item-kind", {decoded});
    };
    std::optional<std::string> single;
    std::optional<fs::path> archive;
    std::optional<Error> failed;
    const std::string first = percentDecodedPath(paths.front());
    const auto firstKind = kindOf(first);
    if (!firstKind) {
        failed = firstKind.error();
    } else if (paths.size() == 1 && isZipAllDownloads == "false" && firstKind.value() == "other") {
        single = first;
    } else {
        std::vector<std::string> request;
        for (const auto& item : paths) {
            const std::string decoded = percentDecodedPath(item);
            if (const auto kind = kindOf(decoded); kind && kind.value() != "missing") {
                request.push_back(decoded);
            }
        }
        auto folder = freshArchiveFolder(files, uploads.archiveFolder);
        if (!folder) {
            failed = folder.error();
        } else {
            archive = folder.value() / (stamp + ".zip");
            request.insert(request.begin(), archive->string());
            if (auto zipped = files.run("zip", request, archiveTaskLimits()); !zipped) {
                failed = zipped.error();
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
            removeArchive(*archive, files);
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
    const UserFiles files = userFilesOf(uploads);
    const auto endAttempt = [isZipfile, filePath, files] {
        if (isZipfile) {
            removeArchive(filePath, files);
        }
    };
    const auto address = uploadAddress(guid);
    if (!address) {
        endAttempt();
        return;
    }
    RequestedFile requested = openAsUser(filePath, files);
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
    if (requested.fd < 0) {
        // The server still gets its answer, with an empty body.
        LOG_ERROR("The requested file cannot be read, its body is empty: " + requested.readFailure);
        session->dataTask(std::move(request), std::move(ended));
        return;
    }
    LOG_INFO("Uploading the requested file " + fs::path(filePath).filename().string() + " (" +
             sizeText + " bytes)");
    // The body is read from what the user opened, through that descriptor alone: as root, a path
    // (the file's, or one to the descriptor) could lead to a file the user may not read.
    session->uploadTask(std::move(request), OwnedDescriptor(requested.fd),
                        fs::path(filePath).filename().string(), std::move(ended));
}

}  // namespace corvane::remote_support
