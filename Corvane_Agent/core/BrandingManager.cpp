#include "Corvane_Agent/core/BrandingManager.h"

#include <filesystem>
#include <system_error>

#include "Corvane_Agent/core/FixedPaths.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PolicyBannerRemoval.h"
#include "Corvane_Agent/core/Utility.h"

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
    removePolicyBanner(helper_, envProgram_);
}

}  // namespace corvane
