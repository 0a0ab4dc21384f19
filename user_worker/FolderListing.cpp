#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/asuser/TaskFields.h"
#include "user_worker/FileTasks.h"
#include "user_worker/WorkerLimits.h"

namespace corvane::user_worker {
namespace {

namespace fs = std::filesystem;

// Answered for this process's own identity, which is the user's.
std::string mayAccess(const fs::path& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? "1" : "0";
}

// The item may be removed when its folder may be written.
std::string mayRemove(const fs::path& path) {
    const fs::path parent = path.has_filename() ? path.parent_path() : path;
    return !parent.empty() && path != "/" ? mayAccess(parent, W_OK) : "0";
}

void addRecord(std::vector<std::string>& fields, const char* section, const fs::path& path,
               const std::string& name) {
    struct stat status {};
    const int error = ::lstat(path.c_str(), &status) == 0 ? 0 : errno;
    fields.insert(fields.end(),
                  {section, std::to_string(error), name, std::to_string(status.st_mode),
                   std::to_string(status.st_size), std::to_string(status.st_mtim.tv_sec),
                   std::to_string(status.st_mtim.tv_nsec), mayAccess(path, R_OK),
                   mayAccess(path, W_OK), mayRemove(path)});
}

void addError(std::vector<std::string>& fields, const char* section, int error) {
    fields.insert(fields.end(),
                  {section, std::to_string(error), "", "0", "0", "0", "0", "0", "0", "0"});
}

// The folder's items in the order the file system gives them; a folder of more than
// kListingMaxEntries items is refused as soon as one more is seen, before the rest is read.
std::optional<Error> addItems(std::vector<std::string>& fields, const fs::path& folder,
                              const char* section, const char* errorSection) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        addError(fields, errorSection, errno);
        return std::nullopt;
    }
    std::size_t count = 0;
    while (const dirent* item = ::readdir(directory)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (++count > kListingMaxEntries) {
            ::closedir(directory);
            return Error{
                "UserWorker", E2BIG,
                "The folder holds more than " + std::to_string(kListingMaxEntries) + " items"};
        }
        addRecord(fields, section, folder / name, name);
    }
    ::closedir(directory);
    return std::nullopt;
}

}  // namespace

Result<std::string> folderListing(std::string_view request) {
    const auto fields = asuser::splitFields(request);
    if (fields.size() != 2) {
        return Error{"UserWorker", EINVAL, "A listing names a folder and whether to add a tree"};
    }
    const fs::path folder(fields[0]);
    std::vector<std::string> reply;
    addRecord(reply, "cwd", folder, folder.string());
    if (auto refused = addItems(reply, folder, "entry", "entries-error")) {
        return *refused;
    }
    if (fields[1] == "1") {
        addRecord(reply, "root", "/", "/");
        if (auto refused = addItems(reply, "/", "tree", "tree-error")) {
            return *refused;
        }
    }
    return asuser::joinFields(reply);
}

}  // namespace corvane::user_worker
