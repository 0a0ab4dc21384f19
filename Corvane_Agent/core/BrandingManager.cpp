#include "Corvane_Agent/core/BrandingManager.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "Corvane_Agent/core/FixedPaths.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityLimits.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Removes the folder's entries one by one; the first failure ends the loop.
void deleteFilesInDirectory(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(folder, error)) {
        LOG_INFO("Directory not found: " + folder.string());
        return;
    }
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path entry = entries->path();
        fs::remove_all(entry, error);
        if (error) {
            break;
        }
        LOG_INFO("Deleted file: " + entry.string());
    }
    if (error) {
        LOG_INFO("Failed to delete files in directory: " + folder.string() +
                 ". Error: " + error.message());
    }
}

// Has the helper remove the file as root; neither waited for nor reported.
void deleteFileUsingRoot(HelperProxySource& helper, const std::string& envProgram,
                         const fs::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        LOG_INFO("File not found: " + file.string());
        return;
    }
    detail::PrivilegedRun run{
        .name = "deleteFileUsingRoot",
        .outputPrefix = "",
        .outputLineOnMainQueue = false,
        .guard = std::nullopt,
        .arguments = {"rm", "-f", file.string()},
        .timeout = utility_limits::kPrivilegedScriptTimeout,
    };
    detail::runPrivileged(envProgram, &helper, std::move(run),
                          [](Result<std::string> outcome, std::optional<int> status) {
                              if (!outcome) {
                                  LOG_INFO("Error : " + outcome.error().description);
                              } else if (status != 0) {
                                  LOG_INFO("deleting file command had an error", outcome.value());
                              }
                          });
}

}  // namespace

BrandingManager::BrandingManager(HelperProxySource& helper, std::string envProgram)
    : helper_(helper), envProgram_(std::move(envProgram)) {}

void BrandingManager::removeBranding() {
    const auto dataFolder = Utility::dataFolderURL();
    if (!dataFolder) {
        return;
    }
    std::error_code error;
    if (!fs::exists(dataFolder->filePath(), error)) {
        return;
    }
    deleteFilesInDirectory(dataFolder->filePath() / FixedPaths::kWallpapersFolder);
    deleteFileUsingRoot(helper_, envProgram_, paths::resolve(FixedPaths::kPolicyBannerPath));
}

}  // namespace corvane
