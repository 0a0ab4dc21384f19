#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Every fixed absolute path of the agent ("/Library/...", "/tmp/...", "~/Library/...") goes through
// here, so that a root folder (environment variable CORVANE_ROOT, default "/") can stand in for
// the machine's own file system in tests and throw-away runs.
namespace corvane::paths {

// The root folder: CORVANE_ROOT when set and not empty, else "/".
std::filesystem::path rootFolder();

// The home folder of the user running the process (HOME, else the password database).
std::filesystem::path homeFolder();

// "/X" -> root + "/X"; "~" or "~/X" -> root + home + "/X"; a relative path is returned unchanged.
// With no root folder set, "/X" is returned unchanged and "~" is expanded to the home folder.
std::filesystem::path resolve(std::string_view fixedPath);

}  // namespace corvane::paths
