#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What "--install-helper" puts in place beside the helper, so that a user can reach the agent and
// remove it: the uninstaller inside the agent's bundle, the bundle's icon, and the desktop entry
// with which the desktop's application menu starts the agent, or, when it runs, opens its window
// (a later start hands "reopen" to the running agent); and the location service's permission for
// the agent. Paths are the machine's, under the root folder (CORVANE_ROOT).
//
// Thread-safety: run once, by the installing process, before anything else runs.
namespace corvane::shell {

inline constexpr std::string_view kAgentProgram =
    "/Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";
// The bundle's icon: the desktop entry's, and the floating alert's.
inline constexpr std::string_view kAppIconFile =
    "/Applications/Corvane Agent.app/Contents/Resources/AppIcon.png";
inline constexpr std::string_view kDesktopEntryFile =
    "/usr/share/applications/corvane-agent.desktop";
// The agent's desktop id: its desktop entry's name, and the client id under which GeoClue's
// configuration lets it use the location service.
inline constexpr const char* kDesktopId = "corvane-agent";
// GeoClue's configuration drop-in that lets the agent, a system service with no desktop agent to
// ask the user, use the location service.
inline constexpr std::string_view kGeoClueConfigFile = "/etc/geoclue/conf.d/90-corvane-agent.conf";
// What the build leaves beside the agent's program for the installation to take.
inline constexpr std::string_view kUninstallerBesideProgram = "Uninstall Corvane Agent.app";
inline constexpr std::string_view kDesktopEntryBesideProgram = "corvane-agent.desktop";
// The icon's side, in pixels: sharp up to four times the largest size a launcher shows.
inline constexpr int kAppIconPixels = 256;

// Installs, from the folder `besideProgram` (the installing program's own), the uninstaller when
// the bundle has none, the icon when the bundle has none (drawn by the desktop module there), the
// desktop entry (always anew, its program and icon the bundle's) and GeoClue's permission (always
// anew), root-owned and readable by all. What the build did not leave beside the program (a bundle
// laid out by hand) is left out. Returns what could not be written, one text each: the
// installation failed when there is any.
std::vector<std::string> installBundleFiles(const std::filesystem::path& besideProgram);

// The desktop entry `entry` with the program of its "Exec" line and its "Icon" set to `program`
// and `icon`; the rest, the arguments after the program included, as it stands.
std::string desktopEntryFor(std::string_view entry, const std::filesystem::path& program,
                            const std::filesystem::path& icon);

}  // namespace corvane::shell
