#pragma once

#include <string_view>

#include "platform/process/ProcessRunner.h"

// Whether the MDM enrollment profile is installed on this machine, asked of the system's profile
// tool ("/usr/bin/profiles -C"). The tool is looked up by its base name on PATH, run without a
// shell and ended after enrollment_limits::kProfileToolTimeout; a missing tool, a time-out, a
// non-zero exit or no output all read as "not installed".
//
// Blocks the calling thread while the tool runs: never call it on the main thread. Thread-safe.
namespace corvane {

// The identifier that the tool's output names when the enrollment profile is installed.
inline constexpr std::string_view kEnrollmentProfileIdentifier = "com.brimlow.marrowbyios";

bool isEnrollmentProfileInstalled(process::ProcessRunner& runner);

// The same with real processes timed by the system clock.
bool isEnrollmentProfileInstalled();

}  // namespace corvane
