#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Finding a program the way /usr/bin/env does, for callers that must name it themselves (a shell
// command line that begins with the program found).
namespace corvane::process {

// The search path execvp() falls back to when PATH is not set.
inline constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

}  // namespace corvane::process
