#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The applications a user can start from the desktop: the desktop entries (freedesktop.org
// "Desktop Entry" files) of the system's application folders, the flatpak exports and the user's
// own folder, each with the version of what installed it. Every path is read under the root
// folder.
//
// Which entry counts: of entries with the same desktop-file id, the one of the folder searched
// first (the user's, then flatpak's, then /usr/local, then /usr), as the desktop picks it; it is
// listed when its type is "Application", it can be started (an "Exec" key, or D-Bus activation),
// and it is neither hidden nor kept out of menus ("Hidden", "NoDisplay").
//
// Thread-safety: a pure read of files; call from any thread.
namespace corvane::workspace {

struct DesktopApplication {
    std::string name;       // "Name" (the untranslated one)
    std::string desktopId;  // "org.gnome.Calculator.desktop"; a sub-folder's "/" becomes "-"
    std::string path;       // the entry's path on the machine, without the root folder
    // The installed version of the Debian package that owns the entry, or of the flatpak
    // application that exports it; none when neither says.
    std::optional<std::string> version;
    // Owned by a package of Debian's base system: priority "required" or "important", or
    // essential.
    bool baseSystem = false;
};

// The entries of the system and, when given, of the user whose home folder (a path on the
// machine) is `userHome`; sorted by desktop-file id.
std::vector<DesktopApplication> desktopApplications(
    const std::optional<std::filesystem::path>& userHome);

// The home folder of `user` in the user database; none for an unknown user or "".
std::optional<std::filesystem::path> homeOfUser(const std::string& user);

}  // namespace corvane::workspace
