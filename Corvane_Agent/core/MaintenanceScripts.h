#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The maintenance scripts that root runs for the agent (device actions, keep-awake, account list,
// log collection, login banner, login history): the build leaves them beside the agent's program,
// and "--install-helper" copies them into the data folder's "components/launchhd" under the root
// folder (CORVANE_ROOT).
//
// Thread-safety: run once, by the installing process, before anything else runs.
namespace corvane {

// What the build leaves beside the agent's program: a folder of scripts.
inline constexpr std::string_view kMaintenanceScriptsBesideProgram = "launchhd";

// Installs every file of `besideProgram`/"launchhd" anew into the maintenance-script folder,
// root-owned and 0755 (the folder too), so that an update brings its scripts; each file is
// replaced atomically, so a script that runs meanwhile is never half-written. Without such a
// folder beside the program (a bundle laid out by hand) nothing is installed. Returns what could
// not be written, one text each: the installation failed when there is any.
std::vector<std::string> installMaintenanceScripts(const std::filesystem::path& besideProgram);

}  // namespace corvane
