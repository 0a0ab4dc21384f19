#include "platform/workspace/DesktopApplications.h"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/base/OwnedDescriptor.h"
#include "platform/base/ReadAtMost.h"
#include "platform/directory/DirectoryTypes.h"
#include "platform/directory/UserDatabase.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/ApplicationFolderScan.h"
#include "platform/workspace/DesktopEntryFile.h"
#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

namespace fs = std::filesystem;

namespace {

std::string valueOf(const std::map<std::string, std::string, std::less<>>& fields,
                    std::string_view key) {
    const auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

struct PackageFacts {
    std::string version;
    bool baseSystem = false;
};

// The installed packages of the dpkg status file, by name.
std::map<std::string, PackageFacts, std::less<>> installedPackages() {
    std::map<std::string, PackageFacts, std::less<>> packages;
    std::istringstream lines(
        readFileAtMost(paths::resolve("/var/lib/dpkg/status"), limits::kPackageFileMaxBytes));
    std::map<std::string, std::string, std::less<>> fields;
    const auto takeParagraph = [&] {
        const auto status = valueOf(fields, "Status");
        const auto name = valueOf(fields, "Package");
        if (!name.empty() && status.ends_with(" installed")) {
            const auto priority = valueOf(fields, "Priority");
            packages.try_emplace(name,
                                 PackageFacts{valueOf(fields, "Version"),
                                              priority == "required" || priority == "important" ||
                                                  valueOf(fields, "Essential") == "yes"});
        }
        fields.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        if (trimmed(line).empty()) {
            takeParagraph();
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            continue;  // a continuation line of a long field
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            fields[line.substr(0, colon)] =
                std::string(trimmed(std::string_view(line).substr(colon + 1)));
        }
    }
    takeParagraph();
    return packages;
}

// The package that owns each desktop entry of `wanted` (paths on the machine), from dpkg's file
// lists ("<package>[:<architecture>].list").
std::map<std::string, std::string, std::less<>> packageOwners(const std::set<std::string>& wanted) {
    std::map<std::string, std::string, std::less<>> owners;
    if (wanted.empty()) {
        return owners;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(paths::resolve("/var/lib/dpkg/info"), error)) {
        const auto& file = entry.path();
        if (file.extension() != ".list") {
            continue;
        }
        std::string package = file.stem().string();
        package = package.substr(0, package.find(':'));
        std::istringstream lines(readFileAtMost(file, limits::kPackageFileMaxBytes));
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with(".desktop") && wanted.contains(line)) {
                owners.try_emplace(line, package);
            }
        }
        if (owners.size() == wanted.size()) {
            break;
        }
    }
    return owners;
}

}  // namespace

std::vector<DesktopApplication> systemDesktopApplications(std::set<std::string>& systemIds,
                                                          std::size_t& budget) {
    const OwnedDescriptor top(
        ::open(paths::resolve("/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        return {};
    }
    const std::vector<ApplicationFolder> folders = {
        {"var/lib/flatpak/exports/share/applications", Installer::flatpak, "var/lib/flatpak"},
        {"usr/local/share/applications", Installer::dpkg, {}},
        {"usr/share/applications", Installer::dpkg, {}},
    };
    auto found = scanApplicationFolders(top.get(), top.get(), folders, systemIds, budget);

    std::set<std::string> dpkgPaths;
    for (auto& entry : found) {
        entry.application.path.insert(0, "/");
        if (entry.installer == Installer::dpkg) {
            dpkgPaths.insert(entry.application.path);
        }
    }
    const auto owners = packageOwners(dpkgPaths);
    const auto packages =
        owners.empty() ? std::map<std::string, PackageFacts, std::less<>>{} : installedPackages();
    std::vector<DesktopApplication> applications;
    for (auto& entry : found) {
        auto& application = entry.application;
        const auto owner = owners.find(application.path);
        const auto package = owner == owners.end() ? packages.end() : packages.find(owner->second);
        if (package != packages.end()) {
            if (!package->second.version.empty()) {
                application.version = package->second.version;
            }
            application.baseSystem = package->second.baseSystem;
        }
        applications.push_back(std::move(application));
    }
    std::sort(applications.begin(), applications.end(),
              [](const auto& a, const auto& b) { return a.desktopId < b.desktopId; });
    return applications;
}

std::vector<DesktopApplication> withUserApplications(std::vector<DesktopApplication> system,
                                                     const std::set<std::string>& systemIds,
                                                     std::vector<DesktopApplication> user,
                                                     const fs::path& home, std::size_t budget) {
    for (auto& application : user) {
        if (systemIds.contains(application.desktopId)) {
            continue;
        }
        application.path = (home / application.path).string();
        application.baseSystem = false;
        application.fromUserFolder = true;
        const auto bytes = listedBytes(application);
        if (bytes > budget) {
            break;
        }
        budget -= bytes;
        system.push_back(std::move(application));
    }
    std::stable_sort(system.begin(), system.end(),
                     [](const auto& a, const auto& b) { return a.desktopId < b.desktopId; });
    return system;
}

std::optional<fs::path> homeOfUser(const std::string& user) {
    if (user.empty()) {
        return std::nullopt;
    }
    const auto records = directory::readDatabaseRecords({}, directory::RecordType::users);
    if (!records) {
        return std::nullopt;
    }
    for (const auto& record : records.value()) {
        if (record.name != user) {
            continue;
        }
        const auto home = record.attributes.find(directory::kNFSHomeDirectory);
        if (home != record.attributes.end() && !home->second.empty() &&
            !home->second.front().empty()) {
            return fs::path(home->second.front());
        }
    }
    return std::nullopt;
}

}  // namespace corvane::workspace
