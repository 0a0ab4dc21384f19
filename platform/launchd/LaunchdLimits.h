#pragma once

#include <sys/types.h>

#include <chrono>

namespace corvane::launchd {

// Fixed folders of installed jobs, resolved under the root folder.
inline constexpr const char* kLaunchDaemonsFolder = "/Library/LaunchDaemons";

// Where a real machine's system units live, resolved under the root folder.
inline constexpr const char* kSystemdUnitFolder = "/etc/systemd/system";
// Tells that systemd manages this machine.
inline constexpr const char* kSystemdRunFolder = "/run/systemd/system";

// Root executes the program and trusts its Info property list: writable only by their owner.
inline constexpr mode_t kProgramMode = 0755;
inline constexpr mode_t kInfoPlistMode = 0644;
inline constexpr mode_t kJobPlistMode = 0644;
inline constexpr mode_t kUnitMode = 0644;
inline constexpr mode_t kFolderMode = 0755;
// The job's standard output and error files, when they have to be created.
inline constexpr mode_t kLogFileMode = 0600;

// A started job counts as loaded once each of its services accepts connections; a program that
// has not got there in this much real time is stopped and the load fails.
inline constexpr std::chrono::seconds kJobStartLimit{20};
// Between two attempts to connect to a starting job's services.
inline constexpr std::chrono::milliseconds kJobStartPoll{5};

// One "systemctl" call; past this it is killed and the load fails. The grace ends the read of its
// output once it has exited, whatever it left running.
inline constexpr std::chrono::seconds kSystemctlLimit{90};
inline constexpr std::chrono::milliseconds kSystemctlGrace{200};

}  // namespace corvane::launchd
