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
// "--install-helper" sets that in "/etc/sudo.conf" (under the root folder, CORVANE_ROOT): the
// lines of the file that set group_source otherwise are kept behind kSudoConfSavedPrefix, and the
// agent's setting follows its marker line. The uninstaller takes the agent's two lines out and
// gives the kept ones back, so the file is what it was before.
//
// Thread-safety: run once, by the installing process, before anything else runs.
namespace corvane {

inline constexpr std::string_view kSudoConfFile = "/etc/sudo.conf";
// The comment line above the agent's setting; the uninstaller looks for it exactly.
inline constexpr std::string_view kSudoConfMarker =
    "# corvane-agent: sudo asks the group database, so granted rights hold in open terminals";
inline constexpr std::string_view kSudoConfSetting = "Set group_source dynamic";
// What an earlier "Set group_source" line is kept behind.
inline constexpr std::string_view kSudoConfSavedPrefix = "#corvane-agent-saved# ";

// sudo.conf's text with the agent's setting: unchanged when it is already there.
std::string withDynamicGroupSource(std::string_view sudoConf);

// Writes the setting into the machine's sudo.conf (made when missing; root's, 0644). Returns why
// it could not, or none.
std::optional<std::string> installDynamicGroupSource();

}  // namespace corvane
