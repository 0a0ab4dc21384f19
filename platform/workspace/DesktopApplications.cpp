#include "platform/workspace/DesktopApplications.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/base/ReadAtMost.h"
#include "platform/directory/DirectoryTypes.h"
#include "platform/directory/UserDatabase.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

namespace fs = std::filesystem;

namespace {

// An application folder: where the desktop looks for entries, and what installed them.
enum class Installer { none, dpkg, flatpak };
struct ApplicationFolder {
    fs::path folder;  // on the machine
    Installer installer;
};

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The escapes a desktop entry's string values may hold.
std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += value[i];
        }
    }
    return out;
}

// The keys of the "[Desktop Entry]" group; translated keys ("Name[de]") are left out.
std::map<std::string, std::string, std::less<>> desktopEntryKeys(const fs::path& file) {
    std::map<std::string, std::string, std::less<>> keys;
    std::istringstream lines(readFileAtMost(file, limits::kDesktopEntryMaxBytes));
    bool inEntry = false;
    for (std::string raw; std::getline(lines, raw);) {
        const auto line = trimmed(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos) {
            continue;
        }
        const auto key = trimmed(line.substr(0, equals));
        if (key.find('[') != std::string_view::npos) {
            continue;
        }
        keys.try_emplace(std::string(key), unescaped(trimmed(line.substr(equals + 1))));
    }
    return keys;
}

std::string valueOf(const std::map<std::string, std::string, std::less<>>& keys,
                    std::string_view key) {
    const auto found = keys.find(key);
    return found == keys.end() ? std::string() : found->second;
}

bool startable(const std::map<std::string, std::string, std::less<>>& keys) {
    return valueOf(keys, "Type") == "Application" && valueOf(keys, "Hidden") != "true" &&
           valueOf(keys, "NoDisplay") != "true" &&
           (!valueOf(keys, "Exec").empty() || valueOf(keys, "DBusActivatable") == "true");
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

// The version in a flatpak application's metadata: its newest release, listed first.
std::optional<std::string> flatpakVersion(const fs::path& installation, const std::string& appId) {
    const fs::path files =
        paths::resolve((installation / "app" / appId / "current/active/files").string());
    for (const auto& metadata : {files / "share/metainfo" / (appId + ".metainfo.xml"),
                                 files / "share/metainfo" / (appId + ".appdata.xml"),
                                 files / "share/appdata" / (appId + ".appdata.xml")}) {
        const std::string text = readFileAtMost(metadata, limits::kDesktopEntryMaxBytes);
        const auto release = text.find("<release ");
        if (release == std::string::npos) {
            continue;
        }
        const auto end = text.find('>', release);
        const auto attribute = text.find(" version=\"", release);
        if (attribute == std::string::npos || attribute > end) {
            continue;
        }
        const auto start = attribute + std::string_view(" version=\"").size();
        const auto close = text.find('"', start);
        if (close != std::string::npos && close < end) {
            return text.substr(start, close - start);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<DesktopApplication> desktopApplications(const std::optional<fs::path>& userHome) {
    std::vector<ApplicationFolder> folders;
    if (userHome) {
        folders.push_back({*userHome / ".local/share/applications", Installer::none});
        folders.push_back(
            {*userHome / ".local/share/flatpak/exports/share/applications", Installer::flatpak});
    }
    folders.push_back({"/var/lib/flatpak/exports/share/applications", Installer::flatpak});
    folders.push_back({"/usr/local/share/applications", Installer::dpkg});
    folders.push_back({"/usr/share/applications", Installer::dpkg});

    struct Found {
        DesktopApplication application;
        Installer installer;
        fs::path installation;  // flatpak's
    };
    std::set<std::string> seenIds;
    std::vector<Found> found;
    for (const auto& [folder, installer] : folders) {
        const fs::path resolved = paths::resolve(folder.string());
        std::error_code error;
        fs::recursive_directory_iterator entries(resolved, error);
        if (error) {
            continue;
        }
        std::vector<fs::path> files;
        for (auto entry = entries; entry != fs::recursive_directory_iterator();
             entry.increment(error)) {
            if (error) {
                break;
            }
            if (entry.depth() >= limits::kDesktopEntryFolderDepth) {
                entry.disable_recursion_pending();
            }
            std::error_code ignored;
            if (entry->path().extension() == ".desktop" && fs::is_regular_file(*entry, ignored)) {
                files.push_back(entry->path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string id = file.lexically_relative(resolved).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            // A hidden entry of a folder searched first hides the others of its id too.
            if (!seenIds.insert(id).second) {
                continue;
            }
            const auto keys = desktopEntryKeys(file);
            if (!startable(keys)) {
                continue;
            }
            Found application{
                {valueOf(keys, "Name"), id, (folder / file.lexically_relative(resolved)).string(),
                 std::nullopt, false},
                installer,
                folder.parent_path().parent_path().parent_path()};
            if (application.application.name.empty()) {
                application.application.name = file.stem().string();
            }
            found.push_back(std::move(application));
        }
    }

    std::set<std::string> dpkgPaths;
    for (const auto& entry : found) {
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
        if (entry.installer == Installer::dpkg) {
            const auto owner = owners.find(application.path);
            const auto package =
                owner == owners.end() ? packages.end() : packages.find(owner->second);
            if (package != packages.end()) {
                if (!package->second.version.empty()) {
                    application.version = package->second.version;
                }
                application.baseSystem = package->second.baseSystem;
            }
        } else if (entry.installer == Installer::flatpak) {
            std::string appId = application.desktopId;
            appId.resize(appId.size() - std::string_view(".desktop").size());
            application.version = flatpakVersion(entry.installation, appId);
        }
        applications.push_back(std::move(application));
    }
    std::sort(applications.begin(), applications.end(),
              [](const auto& a, const auto& b) { return a.desktopId < b.desktopId; });
    return applications;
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
