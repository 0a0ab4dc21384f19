#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/OwnedDescriptor.h"

// Reading a folder tree that someone else may be changing while it is read, without being led
// out of it or made to wait: every path is walked one component at a time from an open folder,
// each opened relative to the last with O_NOFOLLOW; files are opened with O_NONBLOCK and checked
// on the descriptor (a regular file of a bounded size), so a FIFO, a device or a file swapped in
// after the listing is skipped instead of read.
//
// A symbolic link on the way is followed only when nobody but the reader (or root) can have made
// or changed it: owned by the reader's effective user or root, in a folder that no other user
// may write. As root that admits only root's own links (a flatpak installation's exports); in a
// child that is a user, that user's links, which lead nowhere the user could not read anyway.
//
// Thread-safety: plain functions of descriptors; call from any thread.
namespace corvane::workspace {

// The folder at `path` from the open folder `start` (an absolute link target starts again at
// `top`, the tree's root), or none when a component is missing, no folder, or a link not trusted.
std::optional<OwnedDescriptor> openFolderInTree(int top, int start,
                                                const std::filesystem::path& path);

// The content of the regular file `name` in `folder` (a link followed as above, within `top`)
// into `content`, when it is at most `maxBytes` long. False for anything else: missing, a link
// not trusted, not a regular file, too large, unreadable. `content` keeps its capacity between
// calls, so a scan of many files holds one buffer.
bool readFileInTree(int top, int folder, const std::string& name, std::size_t maxBytes,
                    std::string& content);

// The content of the regular file at the absolute `path`, walked from "/" as above, when it is at
// most `maxBytes` long; none for anything else.
std::optional<std::string> readFileByWalk(const std::filesystem::path& path, std::size_t maxBytes);

// One name of a folder listing.
struct FolderItem {
    std::string name;
    bool isFolder = false;  // a real folder, never a link to one
};

// The names in `folder` ("." and ".." left out), at most `maxItems` of them, sorted; the
// listing's order would differ from machine to machine.
std::vector<FolderItem> listFolder(int folder, std::size_t maxItems);

}  // namespace corvane::workspace
