#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEnvPath = "/usr/bin/env";
constexpr const char* kDataFolder = "/Library/Application Support/CorvaneVornMac";
constexpr const char* kInvalidShellCommand = "Invalid shell command";
constexpr const char* kNoSuchFile = "No such file or directory";
constexpr const char* kNotPermitted = "Operation not permitted";

// Decision on file modes: nothing becomes writable by group or others.
constexpr mode_t kForbiddenModeBits = S_IWGRP | S_IWOTH;
bool itemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// An octal mode text ("755", "0644", "4755") without the forbidden bits; none for any other text.
std::optional<mode_t> octalMode(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    mode_t mode = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '7') {
            return std::nullopt;
        }
        mode = static_cast<mode_t>(mode * 8 + static_cast<mode_t>(digit - '0'));
    }
    if (mode > ALLPERMS) {
        return std::nullopt;
    }
    return mode & ~kForbiddenModeBits;
}

std::string octalText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
    return text;
}

// The root operations pass paths to rm, chmod and mv: only an absolute path cannot be read as
// one of their options.
bool isAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string errnoText(int code) {
    return std::strerror(code);
}

}  // namespace

Result<fs::path> CustomFileManager::temporaryDirectory() {
    return dataFolder::ensurePrivate(dataFolder::staging);
}

Url CustomFileManager::createTemporaryFile(const std::string& fileName, bool deleteIfExists) {
    // The creation's result is not reported: without the private folder the address is where the
    // file would be, and nothing is made anywhere else.
    auto folder = temporaryDirectory();
    if (!folder) {
        LOG_ERROR("No private temporary folder: " + folder.error().description);
        return Url::fileURL(paths::resolve(kDataFolder) / dataFolder::staging.relativePath)
            .appendingPathComponent(fileName);
    }
    const Url url = Url::fileURL(folder.value()).appendingPathComponent(fileName);
    const fs::path path = url.filePath();
    if (itemExists(path)) {
        if (!deleteIfExists) {
            return url;
        }
        std::error_code error;
        fs::remove_all(path, error);
        if (error) {
            LOG_ERROR("Delete failed for file at path:" + url.absoluteString());
        }
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
    return url;
}

bool CustomFileManager::removeFile(const std::optional<Url>& fileURL) {
    if (!fileURL) {
        return false;
    }
    const fs::path path = fileURL->filePath();
    std::error_code error;
    if (!itemExists(path)) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        fs::remove_all(path, error);
    }
    if (error) {
        LOG_ERROR("Error: " + path.string() + ": " + error.message());
        return false;
    }
    return true;
}

void CustomFileManager::deleteDirectory(const std::string& path) {
    LOG_INFO("delete Directory for " + path);
    if (!itemExists(path)) {
        return;
    }
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        LOG_ERROR("Error deleting folder:", error.message());
        return;
    }
    LOG_INFO("Folder deleted successfully.");
}

void CustomFileManager::givePermissionToFileOrDir(const std::string& permission,
                                                  const std::string& path) {
    const auto mode = octalMode(permission);
    if (!mode) {
        LOG_INFO("Error in setting permissions for " + path + ": \"" + permission +
                 "\" is not an octal mode");
        return;
    }
    if (::chmod(path.c_str(), *mode) != 0) {
        const int code = errno;
        LOG_INFO("Error in setting permissions for " + path + ": " + errnoText(code));
    }
}

void CustomFileManager::giveFilePermUsingCmdLineTool(
    const std::string& filePath, const std::string& permission,
    std::function<void(std::optional<std::string>)> completion, HelperProxySource& helper) {
    LOG_INFO("Setting file permission: " + filePath);
    if (!isAbsolute(filePath)) {
        completion("The path is not absolute: " + filePath);
        return;
    }
    const auto mode = octalMode(permission);
    if (!mode) {
        LOG_INFO("Error in setting permissions for " + filePath + ": \"" + permission +
                 "\" is not an octal mode");
        completion("The permission is not an octal mode: " + permission);
        return;
    }
    if (!Utility::isExecutableCommand(kEnvPath)) {
        completion(kInvalidShellCommand);
        return;
    }
    auto remote = helper.getRemote();
    if (!remote) {
        LOG_INFO("Error giving permission to path using cmdlineTool: " +
                 remote.error().description);
        completion(remote.error().description);
        return;
    }
    remote.value()->executeScriptAt(
        {"sudo", "chmod", octalText(*mode), filePath},
        [completion = std::move(completion)](HelperScriptReply reply) {
            const Result<std::string> result = textReplyResult(reply);
            Logger::shared().log(LogLevel::INFO, __FILE__, "giveFilePermUsingCmdLineTool", __LINE__,
                                 "Output setFilePermissionTerminal: " + describeResult(result));
            if (!result) {
                completion(result.error().description);
            } else if (reply.exitStatus.value_or(0) != 0) {
                completion(result.value());
            } else {
                completion(std::nullopt);
            }
        });
}

void CustomFileManager::moveFileUsingCmdLineTool(
    const std::string& source, const std::string& destination,
    std::function<void(std::optional<std::string>)> completion, HelperProxySource& helper) {
    LOG_INFO("mv source: " + source + ", dest: " + destination);
    if (!isAbsolute(source) || !isAbsolute(destination)) {
        completion("The source and the destination must be absolute paths: " + source + ", " +
                   destination);
        return;
    }
    if (!Utility::isExecutableCommand(kEnvPath)) {
        completion(kInvalidShellCommand);
        return;
    }
    auto remote = helper.getRemote();
    if (!remote) {
        LOG_INFO("Error copyFileFromTerminal: " + remote.error().description);
        completion(remote.error().description);
        return;
    }
    remote.value()->executeScriptAt(
        {"sudo", "mv", "-f", source, destination},
        [destination, completion = std::move(completion)](HelperScriptReply reply) {
            const Result<std::string> result = textReplyResult(reply);
            Logger::shared().log(LogLevel::INFO, __FILE__, "moveFileUsingCmdLineTool", __LINE__,
                                 "CmdLineTool moveFile: " + describeResult(result));
            if (!result) {
                completion(result.error().description);
                return;
            }
            const std::string& output = result.value();
            if (output.find(kNoSuchFile) != std::string::npos) {
                completion(destination + " : No such file or directory found");
            } else if (output.find(kNotPermitted) != std::string::npos ||
                       reply.exitStatus.value_or(0) != 0) {
                completion(output);
            } else {
                completion(std::nullopt);
            }
        });
}

void CustomFileManager::placeFileUsingRoot(
    const std::string& source, const std::string& destination,
    std::function<void(std::optional<std::string>)> completion, HelperProxySource& helper) {
    LOG_INFO("placing " + source + " at " + destination);
    if (!isAbsolute(source) || !isAbsolute(destination)) {
        completion("The source and the destination must be absolute paths: " + source + ", " +
                   destination);
        return;
    }
    auto remote = helper.getRemote();
    if (!remote) {
        LOG_INFO("Error placing the file: " + remote.error().description);
        completion(remote.error().description);
        return;
    }
    remote.value()->placeFile(source, destination,
                              [completion = std::move(completion)](HelperScriptReply reply) {
                                  const Result<std::string> result = textReplyResult(reply);
                                  LOG_INFO("placeFile: " + describeResult(result));
                                  if (reply.error) {
                                      completion(reply.error->description);
                                  } else {
                                      completion(std::nullopt);
                                  }
                              });
}

void CustomFileManager::placeScriptUsingRoot(const std::string& fileName,
                                             const std::string& content,
                                             std::function<void(Result<std::string>)> completion,
                                             HelperProxySource& helper) {
    auto remote = helper.getRemote();
    if (!remote) {
        completion(remote.error());
        return;
    }
    remote.value()->placeScript(fileName, content,
                                [completion = std::move(completion)](HelperScriptReply reply) {
                                    if (reply.error) {
                                        completion(*reply.error);
                                    } else {
                                        completion(textReplyResult(reply));
                                    }
                                });
}

std::optional<std::int64_t> CustomFileManager::freeDiskSpace() {
    std::error_code ignored;
    return freeDiskSpace(fs::current_path(ignored));
}

std::optional<std::int64_t> CustomFileManager::freeDiskSpace(const fs::path& folder) {
    LOG_INFO("Checking free disk");
    fs::path current = folder;
    while (!current.empty() && !itemExists(current) && current != current.parent_path()) {
        current = current.parent_path();
    }
    struct statvfs volume {};
    if (::statvfs(current.c_str(), &volume) != 0) {
        std::printf("Error: %s\n", errnoText(errno).c_str());
        std::fflush(stdout);
        return std::nullopt;
    }
    const auto free =
        static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
    LOG_INFO("Free disk Space avaliable = " + std::to_string(free));
    return free;
}

}  // namespace corvane
