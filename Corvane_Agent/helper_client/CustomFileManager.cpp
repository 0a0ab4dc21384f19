#include "Corvane_Agent/helper_client/CustomFileManager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kDefaultFolderMode = 0755;

bool pathExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Creates one folder with `mode` (not narrowed by the umask). 0 or the errno value.
int makeFolder(const fs::path& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), mode) != 0) {
        return errno;
    }
    return ::chmod(folder.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace

void CustomFileManager::deleteFilesInDirectory(const std::string& path) {
    if (!pathExists(path)) {
        LOG_WARN("Directory not found: " + path);
        return;
    }
    std::error_code error;
    fs::directory_iterator entries(path, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path entry = fs::path(path) / entries->path().filename();
        fs::remove_all(entry, error);
        if (error) {
            break;
        }
        LOG_INFO("Deleted file: " + entry.string());
    }
    if (error) {
        LOG_ERROR("Failed to delete files in directory: " + path + ". Error: " + error.message());
    }
}

void CustomFileManager::deleteFileUsingRoot(const std::string& path, HelperProxySource& helper) {
    // Root's rm takes only absolute paths, so a name starting with "-" can never become an option.
    if (!path.starts_with('/')) {
        LOG_ERROR("deleting file refused, not an absolute path: " + path);
        return;
    }
    if (!pathExists(path)) {
        LOG_WARN("File not found: " + path);
        return;
    }
    if (!Utility::isExecutableCommand("/usr/bin/env")) {
        LOG_ERROR("deleting file command had an error", "Invalid shell command");
        return;
    }
    auto remote = helper.getRemote();
    if (!remote) {
        LOG_ERROR("Error : " + remote.error().description);
        return;
    }
    remote.value()->executeScriptAt({"rm", "-f", path}, [](HelperScriptReply reply) {
        const Result<std::string> result = textReplyResult(reply);
        if (!result) {
            LOG_ERROR("Error while deleting file", result.error().description);
        }
        LOG_INFO("Output : " + describeResult(result));
    });
}

bool CustomFileManager::createPath(const Url& url, bool withIntermediateDirectories,
                                   const std::optional<FileAttributes>& attributes) {
    const fs::path folder = url.filePath();
    const mode_t mode = attributes && attributes->posixPermissions ? *attributes->posixPermissions
                                                                   : kDefaultFolderMode;
    int code = 0;
    if (!withIntermediateDirectories) {
        code = makeFolder(folder, mode);
    } else {
        std::vector<fs::path> missing;
        for (fs::path current = folder; !current.empty() && !pathExists(current);
             current = current.parent_path()) {
            missing.push_back(current);
            if (current == current.parent_path()) {
                break;
            }
        }
        for (auto level = missing.rbegin(); code == 0 && level != missing.rend(); ++level) {
            code = makeFolder(*level, mode);
        }
        std::error_code ignored;
        if (code == 0 && missing.empty() && !fs::is_directory(folder, ignored)) {
            code = EEXIST;
        }
    }
    if (code != 0) {
        LOG_ERROR("Error in creating folder/file at: " + url.absoluteString() + " with " +
                  std::strerror(code));
        return false;
    }
    return true;
}

}  // namespace corvane
