#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Finding a program the way /usr/bin/env does, for callers that must name it themselves (a shell
// command line that begins with the program found).
namespace corvane::process {

// The search path execvp() falls back to when PATH is not set.
inline constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

// The first executable regular file called `name` in the folders of PATH ("/bin:/usr/bin" when
// PATH is unset; an empty entry is the working folder); none when there is none or `name`
// holds a "/". Reads PATH at each call.
std::optional<std::filesystem::path> findOnSearchPath(std::string_view name);

}  // namespace corvane::process
