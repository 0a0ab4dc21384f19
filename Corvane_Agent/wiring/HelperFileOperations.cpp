#include "Corvane_Agent/wiring/HelperFileOperations.h"

#include "Corvane_Agent/helper_client/CustomFileManager.h"

namespace corvane {

void HelperFileOperations::deleteFilesInDirectory(const std::string& path) {
    CustomFileManager::deleteFilesInDirectory(path);
}

void HelperFileOperations::deleteFileUsingRoot(const std::string& path) {
    CustomFileManager::deleteFileUsingRoot(path, helper_);
}

}  // namespace corvane
