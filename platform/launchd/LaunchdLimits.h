#pragma once

#include <sys/types.h>

#include <chrono>

namespace corvane::launchd {

// Fixed folders of installed jobs, resolved under the root folder.
inline constexpr const char* kLaunchDaemonsFolder = "/Library/LaunchDaemons";

// Root executes the program and trusts its Info property list: writable only by their owner.
inline constexpr mode_t kProgramMode = 0755;
inline constexpr mode_t kInfoPlistMode = 0644;
inline constexpr mode_t kJobPlistMode = 0644;
inline constexpr mode_t kFolderMode = 0755;
// The job's standard output and error files, when they have to be created.
inline constexpr mode_t kLogFileMode = 0600;

// A started job counts as loaded once each of its services accepts connections; a program that
// has not got there in this much real time is stopped and the load fails.
inline constexpr std::chrono::seconds kJobStartLimit{20};
// Between two attempts to connect to a starting job's services.
inline constexpr std::chrono::milliseconds kJobStartPoll{5};

}  // namespace corvane::launchd
