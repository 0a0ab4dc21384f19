#include "platform/workspace/ApplicationFolderScan.h"

#include <algorithm>
#include <string_view>

#include "platform/workspace/DesktopEntryFile.h"
#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/FolderTree.h"
#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

namespace fs = std::filesystem;

namespace {

// The desktop entries' paths in `folder` and its sub-folders, sorted; `looked` counts the names
// seen against the folder's bound.
void collectEntries(int top, int folder, const fs::path& prefix, int depth,
                    std::vector<fs::path>& entries, std::size_t& looked) {
    const auto items = listFolder(folder, limits::kApplicationFolderMaxEntries - looked);
    looked += items.size();
    for (const auto& item : items) {
        if (!item.isFolder) {
            if (item.name.size() > kDesktopEntrySuffix.size() &&
                item.name.ends_with(kDesktopEntrySuffix)) {
                entries.push_back(prefix / item.name);
            }
            continue;
        }
        if (depth >= limits::kDesktopEntryFolderDepth ||
            looked >= limits::kApplicationFolderMaxEntries) {
            continue;
        }
        if (const auto sub = openFolderInTree(top, folder, item.name)) {
            collectEntries(top, sub->get(), prefix / item.name, depth + 1, entries, looked);
        }
    }
}

// The version in a flatpak application's metadata: its newest release, listed first.
std::optional<std::string> flatpakVersion(int top, int start, const fs::path& installation,
                                          const std::string& appId, std::string& buffer) {
    if (appId.empty() || appId == "." || appId == "..") {
        return std::nullopt;
    }
    const fs::path files = installation / "app" / appId / "current/active/files";
    const std::pair<const char*, std::string> candidates[] = {
        {"share/metainfo", appId + ".metainfo.xml"},
        {"share/metainfo", appId + ".appdata.xml"},
        {"share/appdata", appId + ".appdata.xml"},
    };
    for (const auto& [folder, name] : candidates) {
        const auto opened = openFolderInTree(top, start, files / folder);
        if (!opened ||
            !readFileInTree(top, opened->get(), name, limits::kDesktopEntryMaxBytes, buffer)) {
            continue;
        }
        if (auto version = firstReleaseVersion(buffer)) {
            return version;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<ScannedApplication> scanApplicationFolders(
    int top, int start, const std::vector<ApplicationFolder>& folders,
    std::set<std::string>& seenIds, std::size_t& budget) {
    std::vector<ScannedApplication> found;
    std::string buffer;  // one entry's bytes at a time, reused
    for (const auto& [folder, installer, installation] : folders) {
        const auto opened = openFolderInTree(top, start, folder);
        if (!opened) {
            continue;
        }
        std::vector<fs::path> entries;
        std::size_t looked = 0;
        collectEntries(top, opened->get(), {}, 0, entries, looked);
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            std::string id = entry.generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            // An entry of an earlier folder hides the others of its id, even one not listed.
            if (!seenIds.insert(id).second) {
                continue;
            }
            // Most entries lie in the folder itself, which is open already.
            const auto parent = entry.has_parent_path()
                                    ? openFolderInTree(top, opened->get(), entry.parent_path())
                                    : std::nullopt;
            if ((entry.has_parent_path() && !parent) ||
                !readFileInTree(top, parent ? parent->get() : opened->get(),
                                entry.filename().string(), limits::kDesktopEntryMaxBytes, buffer)) {
                continue;
            }
            const auto facts = readDesktopEntry(buffer);
            if (!facts.startable) {
                continue;
            }
            ScannedApplication application{
                {facts.name.empty()
                     ? cutToBytes(entry.stem().string(), limits::kDesktopEntryNameMaxBytes)
                     : facts.name,
                 id, (folder / entry).generic_string(), std::nullopt, false, false},
                installer};
            if (installer == Installer::flatpak) {
                application.application.version =
                    flatpakVersion(top, start, installation,
                                   id.substr(0, id.size() - kDesktopEntrySuffix.size()), buffer);
            }
            const auto bytes = listedBytes(application.application);
            if (bytes > budget) {
                return found;
            }
            budget -= bytes;
            found.push_back(std::move(application));
        }
    }
    return found;
}

}  // namespace corvane::workspace
