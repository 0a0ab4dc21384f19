#include "Corvane_Agent/core/DataFolder.h"

#include <sys/stat.h>

#include <system_error>

#include "Corvane_Agent/core/Utility.h"

namespace corvane::dataFolder {

namespace {

Error fileError(const std::filesystem::path& path, const std::error_code& error) {
    return Error{"NSCocoaErrorDomain", error.value(), path.string() + ": " + error.message()};
}

}  // namespace

Result<std::filesystem::path> ensure(const DataFolderEntry& entry) {
    const auto dataFolderAddress = Utility::dataFolderURL();
    std::error_code error;
    if (!dataFolderAddress) {
        return Error{"CorvaneDataFolder", 0, std::string(notFoundMessage)};
    }
    const std::filesystem::path root = dataFolderAddress->filePath();
    if (!entry.createsDataFolder && !std::filesystem::is_directory(root, error)) {
        return Error{"CorvaneDataFolder", 0, std::string(notFoundMessage)};
    }
    const std::filesystem::path folder = root / entry.relativePath;
    if (entry.createsDataFolder) {
        std::filesystem::create_directories(folder, error);
    } else if (!std::filesystem::is_directory(folder, error)) {
        error.clear();
        std::filesystem::create_directory(folder, error);
    }
    if (error) {
        return fileError(folder, error);
    }
    if (::chmod(folder.c_str(), entry.folderMode) != 0) {
        return fileError(folder, std::error_code(errno, std::generic_category()));
    }
    return folder;
}

}  // namespace corvane::dataFolder
