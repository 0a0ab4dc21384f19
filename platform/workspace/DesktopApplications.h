#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The applications a user can start from the desktop: the desktop entries (freedesktop.org
// "Desktop Entry" files) of the system's application folders, the flatpak exports and the user's
// own folders, each with the version of what installed it.
//
// Which entry counts: of entries with the same desktop-file id, the system-wide one (flatpak's
// system installation, then /usr/local, then /usr), and among the user's own the one of
// ~/.local/share/applications before the user's flatpak exports; a user's entry never hides or
// replaces a system-wide one. It is listed when its type is "Application", it can be started (an
// "Exec" key, or D-Bus activation), and it is neither hidden nor kept out of menus ("Hidden",
// "NoDisplay").
//
// The system-wide folders are root's and read here, under the root folder, through FolderTree;
// the user's are read by a child that is the user (userDesktopEntries), never by the agent.
//
// Thread-safety: pure reads of files; call from any thread.
namespace corvane::workspace {

// How the name of a desktop entry ends.
inline constexpr std::string_view kDesktopEntrySuffix = ".desktop";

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
    // Found in the user's own folders: the user wrote or chose every field of it.
    bool fromUserFolder = false;

    bool operator==(const DesktopApplication&) const = default;
};

// The system-wide entries with their dpkg and flatpak versions, sorted by desktop-file id, within
// `budget` bytes (listedBytes, taken from it). `systemIds` receives the id of every entry looked
// at, listed or not.
std::vector<DesktopApplication> systemDesktopApplications(std::set<std::string>& systemIds,
                                                          std::size_t& budget);

// `system` with the user's entries `user` (as read from the home folder `home`, their paths
// relative to it) added where their id is none of `systemIds` and they fit in `budget`; sorted
// by desktop-file id.
std::vector<DesktopApplication> withUserApplications(std::vector<DesktopApplication> system,
                                                     const std::set<std::string>& systemIds,
                                                     std::vector<DesktopApplication> user,
                                                     const std::filesystem::path& home,
                                                     std::size_t budget);

// The home folder of `user` in the user database; none for an unknown user or "".
std::optional<std::filesystem::path> homeOfUser(const std::string& user);

}  // namespace corvane::workspace
