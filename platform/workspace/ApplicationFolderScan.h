#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/workspace/DesktopApplications.h"

// One bounded pass over application folders: their desktop entries (sub-folders to
// limits::kDesktopEntryFolderDepth, at most limits::kApplicationFolderMaxEntries names a folder),
// each read through FolderTree, and for a flatpak's export the version in the application's
// metadata. What it lists stays within the byte budget it is given.
//
// Thread-safety: a pure read of files; call from any thread.
namespace corvane::workspace {

// What installed the entries of a folder.
enum class Installer { none, dpkg, flatpak };

struct ApplicationFolder {
    std::filesystem::path folder;  // from the scan's start
    Installer installer;
    std::filesystem::path installation;  // a flatpak installation's folder, from the scan's start
};

struct ScannedApplication {
    // Its path is the folder's followed by the entry's path in it, as given.
    DesktopApplication application;
    Installer installer;
};

// The entries of `folders`, read from the open folder `start` within the tree `top` (where
// absolute links lead), in folder order and then by path. An entry whose desktop-file id is in
// `seenIds` is left out, listed or not, and every id looked at is added to it: of entries with
// the same id, the one of the earlier folder counts. Each listed entry's listedBytes are taken
// from `budget`; the scan ends when the next one does not fit.
std::vector<ScannedApplication> scanApplicationFolders(
    int top, int start, const std::vector<ApplicationFolder>& folders,
    std::set<std::string>& seenIds, std::size_t& budget);

}  // namespace corvane::workspace
