#pragma once

#include <optional>
#include <string>
#include <string_view>

// Administrator rights that follow the agent's grants in every terminal at once. `sudo` matches
// "%sudo" against the calling process's group list, fixed at login, unless sudo.conf says
// "Set group_source dynamic": then it asks the group database at each call, as polkit already
// does. So a terminal opened before a grant gets the rights, and one opened during a grant loses
// them when it ends.
//
// "--install-helper" sets that in "/etc/sudo.conf" (under the root folder, CORVANE_ROOT) so that
// the uninstaller can give the file back byte for byte: the agent's marker line and its setting
// go first, and every earlier line that sets group_source, or starts as a line of the agent's
// would ("#corvane-agent-saved# ", "# corvane-agent: "), is kept behind kSudoConfSavedPrefix; every
// other byte, a missing final line feed included, stays. A line sets group_source as sudo reads
// it: after the keyword "Set" in any case comes the name "group_source" exactly, a '#' starts a
// comment, and a line ending in '\' goes on in the next, whose leading blanks are dropped (each
// line of such a setting is kept behind the prefix). The uninstaller (uninstall.sh) takes the
// marker and the setting right after it out and one kSudoConfSavedPrefix off each line; when the
// marker says the agent made the file and nothing else is in it, the file goes. A link is followed
// (under the root folder) and the file it leads to is rewritten, with its mode and group; sudo
// ignores a file that is not root's, so the file is root's after the installation (another
// user's becomes root's with mode 0644).
//
// Thread-safety: run once, by the installing process, before anything else runs.
namespace corvane {

inline constexpr std::string_view kSudoConfFile = "/etc/sudo.conf";
// The comment line above the agent's setting in a file that was there before; the uninstaller
// looks for it exactly.
inline constexpr std::string_view kSudoConfMarker =
    "# corvane-agent: sudo asks the group database, so granted rights hold in open terminals";
// The same in a file that the agent made.
inline constexpr std::string_view kSudoConfMadeMarker =
    "# corvane-agent: sudo asks the group database; this file was made for it";
inline constexpr std::string_view kSudoConfSetting = "Set group_source dynamic";
// What an earlier line is kept behind.
inline constexpr std::string_view kSudoConfSavedPrefix = "#corvane-agent-saved# ";

// What the uninstaller makes of a sudo.conf text: the text, and whether the agent made the file.
struct SudoConfBefore {
    std::string text;
    bool made = false;
    bool operator==(const SudoConfBefore&) const = default;
};
SudoConfBefore withoutDynamicGroupSource(std::string_view sudoConf);

// sudo.conf's text with the agent's setting; `made` when the agent makes the file. A text that
// has the setting, and no other line that sets group_source, comes back unchanged.
std::string withDynamicGroupSource(std::string_view sudoConf, bool made = false);

// Writes the setting into the machine's sudo.conf (made when missing: root's, 0644). Returns why
// it could not, or none.
std::optional<std::string> installDynamicGroupSource();

}  // namespace corvane
