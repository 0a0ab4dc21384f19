#include "platform/workspace/UserDesktopEntries.h"

#include <fcntl.h>

#include <set>

#include "platform/base/OwnedDescriptor.h"
#include "platform/workspace/ApplicationFolderScan.h"
#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/FolderTree.h"
#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

std::string userDesktopEntries(std::string_view home) {
    const OwnedDescriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0 || home.empty() || home.front() != '/') {
        return {};
    }
    const auto homeFolder = openFolderInTree(top.get(), top.get(), std::string(home));
    if (!homeFolder) {
        return {};
    }
    const std::vector<ApplicationFolder> folders = {
        {".local/share/applications", Installer::none, {}},
        {".local/share/flatpak/exports/share/applications", Installer::flatpak,
         ".local/share/flatpak"},
    };
    std::set<std::string> seenIds;
    std::size_t budget = limits::kApplicationListMaxBytes;
    const auto found =
        scanApplicationFolders(top.get(), homeFolder->get(), folders, seenIds, budget);
    // The list's bytes are known: the reply is made in one piece, never grown.
    std::string reply;
    reply.reserve(limits::kApplicationListMaxBytes - budget);
    for (const auto& each : found) {
        appendToDesktopEntryList(reply, each.application);
    }
    return reply;
}

}  // namespace corvane::workspace
