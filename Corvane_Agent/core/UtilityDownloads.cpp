#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PathComponent.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityLimits.h"
#include "platform/base/ErrnoText.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScriptFolder =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/";

// Run by root with the staging file ($1) and the destination ($2): copies the script into the
// root-only folder as a root-owned 0755 file under a temporary name, then links it to its final
// name, which fails when that name is taken. Root thus never runs a file that anyone but root can
// change, and never replaces an installed script.
constexpr const char* kMoveScript = R"(export PATH=/usr/sbin:/usr/bin:/sbin:/bin
if [ -e "$2" ] || [ -L "$2" ]; then echo "$2: File exists" >&2; exit 1; fi
tmp=$(mktemp "${2%/*}/.incoming.XXXXXX") || exit 1
if ! install -o 0 -g 0 -m 0755 "$1" "$tmp"; then rm -f "$tmp"; exit 1; fi
if ! ln -T "$tmp" "$2"; then rm -f "$tmp"; exit 1; fi
rm -f "$tmp" "$1"
)";

bool isDirectory(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

std::string trimmedOutput(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

// Copies `source` into a fresh file beside `destination` (created exclusively, so never through a
// link), makes it 0644 and renames it over `destination`. True when a file stood there before.
Result<bool> placeDownloadedFile(const fs::path& source, const fs::path& destination) {
    const auto failure = [&](int error) {
        return Error{"NSCocoaErrorDomain", error, destination.string() + ": " + errnoText(error)};
    };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return failure(errno);
    }
    std::string temporary =
        (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return failure(error);
    }
    int error = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            error = count < 0 ? errno : 0;
            break;
        }
        for (ssize_t written = 0; written < count && error == 0;) {
            const ssize_t step =
                ::write(out, buffer + written, static_cast<size_t>(count - written));
            if (step < 0 && errno != EINTR) {
                error = errno;
            } else if (step > 0) {
                written += step;
            }
        }
        if (error != 0) {
            break;
        }
    }
    if (error == 0 && ::fchmod(out, dataFolder::documents.fileMode) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(out) != 0) {
        error = errno;
    }
    ::close(in);
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    struct stat status {};
    const bool existed = ::lstat(destination.c_str(), &status) == 0;
    if (error == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failure(error);
    }
    return existed;
}

// The folder inside an existing data folder, made with `mode` when missing, then given `mode`.
void prepareDataSubfolder(const fs::path& folder, mode_t mode) {
    std::error_code error;
    if (!fs::exists(folder, error)) {
        if (::mkdir(folder.c_str(), mode) != 0) {
            LOG_INFO("Error in creating  imgFileDirectory folder: " + errnoText(errno));
            return;
        }
    }
    if (::chmod(folder.c_str(), mode) != 0) {
        LOG_INFO("Error in setting permissions for " + folder.string() + ": " + errnoText(errno));
    }
}

}  // namespace

void Utility::downloadFileFromServer(const std::string& strFileURL, const Url& pathToDownload,
                                     const std::string& fileName,
                                     MessageCompletion completionHandler) {
    const fs::path destination = pathToDownload.filePath() / fileName;
    std::printf("downloadFileFromServer: %s -> %s (%s)\n", strFileURL.c_str(),
                pathToDownload.filePath().c_str(), fileName.c_str());
    std::fflush(stdout);

    auto fail = [completionHandler](const std::string& message) {
        if (completionHandler) {
            completionHandler(message);
        }
        LOG_INFO("Error took place while downloading a file. Error description: %@", message);
    };
    if (!isSinglePathComponent(fileName)) {
        fail(invalidNameMessage(fileName));
        return;
    }
    const auto url = Url::parse(strFileURL);
    if (!url) {
        fail("bad URL: " + strFileURL);
        return;
    }
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") {
        fail("unsupported URL: " + strFileURL);
        return;
    }
    const auto http = neighbours().http;
    if (!http) {
        fail("No HTTP transport is available.");
        return;
    }
    http->download(*url, [destination, completionHandler, fail](HttpDownloadReply reply) {
        if (reply.error || !reply.location) {
            fail(reply.error ? reply.error->description : "downloading failed");
            return;
        }
        auto placed = placeDownloadedFile(*reply.location, destination);
        if (!placed) {
            LOG_INFO(" Error creating a file " + Url::fileURL(destination).absoluteString() +
                     " : " + placed.error().description);
            if (completionHandler) {
                completionHandler("Error creating a file " + destination.string() + ": " +
                                  placed.error().description);
            }
            return;
        }
        if (placed.value()) {
            LOG_INFO("downloadFileFromServer: Deleted existing file at " + destination.string());
        }
        if (completionHandler) {
            completionHandler(std::nullopt);
        }
    });
}

void Utility::downloadFile(const std::string& imageUrlString, const std::string& imageName,
                           const std::string& folderName, MessageCompletion completionHandler) {
    const auto done = [completionHandler](std::optional<std::string> message) {
        if (completionHandler) {
            completionHandler(std::move(message));
        }
    };
    const auto dataFolder = dataFolderURL();
    if (!dataFolder || !isDirectory(dataFolder->filePath())) {
        done(std::string(dataFolder::notFoundMessage));
        return;
    }
    if (!isSinglePathComponent(folderName)) {
        LOG_INFO("DownloadWallpaperFile Error in downloading : " + invalidNameMessage(folderName));
        done(invalidNameMessage(folderName));
        return;
    }
    const fs::path folder = dataFolder->filePath() / folderName;
    prepareDataSubfolder(folder, dataFolder::wallpapers.folderMode);
    downloadFileFromServer(imageUrlString, Url::fileURL(folder), imageName,
                           [folder, imageName, done](std::optional<std::string> message) {
                               if (message) {
                                   // Once the outcome is handed on: the line means the download's
                                   // step has ended.
                                   const std::string line =
                                       "DownloadWallpaperFile Error in downloading : " + *message;
                                   done(std::move(message));
                                   LOG_INFO(line);
                                   return;
                               }
                               LOG_INFO("DownloadWallpaperFile File downloaded successfully.");
                               givePermissionToFileOrDir("644", (folder / imageName).string());
                               done(std::nullopt);
                           });
}

void Utility::downloadRunScriptFileFromServer(const std::string& strFileURL,
                                              const std::string& fileName, const std::string& rowId,
                                              const std::string& jobId) {
    createDocumentsFolderInsideCorvaneFolder();
    const UtilityNeighbours services = neighbours();
    const auto acknowledgeFailure = [acks = services.jobAcks, rowId,
                                     jobId](const std::string& message) {
        if (!acks) {
            LOG_ERROR("No job acknowledger to report: " + message);
            return;
        }
        acks->sendCompeteAckToDeviceService(rowId, jobId, false, message, {}, std::nullopt);
    };
    const auto dataFolder = dataFolderURL();
    if (!dataFolder || !isDirectory(dataFolder->filePath())) {
        LOG_INFO(std::string(dataFolder::notFoundMessage));
        acknowledgeFailure(std::string(dataFolder::notFoundMessage));
        return;
    }
    const fs::path documents = dataFolder->filePath() / dataFolder::documents.relativePath;
    const fs::path staging = documents / fileName;
    LOG_INFO("Starting download of \u2018" + fileName + "\u2019 from URL: " + strFileURL);
    downloadFileFromServer(
        strFileURL, Url::fileURL(documents), fileName,
        [this, services, acknowledgeFailure, staging, fileName, rowId,
         jobId](std::optional<std::string> message) {
            if (message) {
                LOG_INFO("DownloadRunScriptFile Error: " + *message);
                acknowledgeFailure("DownloadRunScriptFile Error: " + *message);
                return;
            }
            LOG_INFO("Successfully downloaded runScript file to: " + staging.string());
            const std::string destination = (paths::resolve(kScriptFolder) / fileName).string();
            detail::PrivilegedRun run{
                .name = "downloadRunScriptFileFromServer",
                .outputPrefix = "",
                .guard = std::nullopt,
                .arguments = {"/bin/sh", "-c", kMoveScript, "sh", staging.string(), destination},
                .timeout = utility_limits::kPrivilegedScriptTimeout,
            };
            detail::runPrivileged(
                envProgram_, services.helper, std::move(run),
                [services, acknowledgeFailure, destination, rowId, jobId](
                    Result<std::string> outcome, std::optional<int> status) {
                    if (!outcome || status != 0) {
                        const std::string error =
                            outcome ? trimmedOutput(outcome.value()) : outcome.error().description;
                        LOG_INFO("Error setting permissions or moving file: " + error);
                        acknowledgeFailure("Error setting permissions or moving file: " + error);
                        return;
                    }
                    LOG_INFO("Applied 0o755 permissions to file at: " + destination);
                    LOG_INFO("Moved file to launchd folder at: " + destination);
                    if (!services.runScripts) {
                        LOG_ERROR("No run-script runner for " + destination);
                        acknowledgeFailure("No run-script runner is available.");
                        return;
                    }
                    services.runScripts->multilineRunScriptUsingAsyncCommand(
                        destination, std::nullopt, rowId, jobId);
                });
        });
}

void Utility::createDocumentsFolderInsideCorvaneFolder() {
    const auto folder = dataFolder::ensure(dataFolder::documents);
    if (folder) {
        return;
    }
    if (folder.error().description == dataFolder::notFoundMessage) {
        LOG_INFO(folder.error().description);
    } else {
        LOG_INFO("Error in creating  documentsDirectory folder: " + folder.error().description);
    }
}

void Utility::givePermissionToFileOrDir(const std::string& permission, const std::string& path) {
    mode_t mode = 0;
    std::string_view digits = permission;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    const bool octal =
        !digits.empty() && digits.size() <= 5 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; });
    if (octal) {
        const unsigned long value = std::stoul(std::string(digits), nullptr, 8);
        if (!negative && value <= ALLPERMS) {
            mode = static_cast<mode_t>(value);
        }
    }
    if (::chmod(path.c_str(), mode) != 0) {
        LOG_INFO("Error in setting permissions for " + path + ": " + errnoText(errno));
    }
}

}  // namespace corvane
