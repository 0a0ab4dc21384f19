#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/base/Result.h"
#include "platform/launchd/Launchd.h"

// The systemd side of installed jobs on a real machine: a launchd job becomes the system unit
// root + "/etc/systemd/system/" + label + ".service", managed through "systemctl" (found on PATH).
namespace corvane::launchd::systemd {

// "/etc/systemd/system/" + label + ".service" (unresolved).
std::string unitPath(const std::string& label);
// label + ".service".
std::string unitName(const std::string& label);

// The unit's text, its program resolved under the root folder. Its output goes to the journal:
// the service manager would open the job's files as root, following links.
std::string unitText(const JobDefinition& job, Restart restart);

// Writes the unit (0644) under a temporary name, syncs it and renames it over the old one, so a
// killed install leaves the old unit or the whole new one. installFailed when it cannot.
Result<std::monostate> writeUnit(const JobDefinition& job, Restart restart);

// Runs "systemctl" with `arguments`; its standard output, or notLoaded with what it printed when
// it fails, cannot be started or does not answer in time.
Result<std::string> systemctl(const std::vector<std::string>& arguments);

}  // namespace corvane::launchd::systemd
