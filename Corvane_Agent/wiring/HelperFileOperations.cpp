#include "Corvane_Agent/wiring/HelperFileOperations.h"

#include "Corvane_Agent/core/PolicyBannerRemoval.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"

namespace corvane {

void HelperFileOperations::deleteFilesInDirectory(const std::string& path) {
    CustomFileManager::deleteFilesInDirectory(path);
}

void HelperFileOperations::removePolicyBanner() {
    corvane::removePolicyBanner(helper_);
}

}  // namespace corvane
