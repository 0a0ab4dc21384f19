#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/process/Process.h"

// Running a program for the user at the console as that user, inside their graphical session:
// what the agent, a root service, needs to open an address or a file on the user's desktop
// without handing root to the program that opens it.
namespace corvane::process {

// What is taken over from the user's session; everything else of it stays behind (LD_PRELOAD and
// the like never reach a child through here).
inline constexpr std::array<const char*, 6> kSessionVariables = {
    "DISPLAY",         "XAUTHORITY",      "DBUS_SESSION_BUS_ADDRESS",
    "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP"};

// How to run a program as `userName` on their desktop: their user and group IDs, supplementary
// groups and home folder from the user database; an environment of HOME, USER, LOGNAME, SHELL,
// `searchPath` as PATH and kSessionVariables as one of the user's processes under `processes`
// (a folder shaped like /proc) has them. That process is one whose real user is theirs and that
// names a display (DISPLAY or WAYLAND_DISPLAY): a local X display (":N") before a forwarded one,
// then the lowest process ID. The session's variables are the user's own; they only steer what
// runs as that user.
//
// Errors: the user is unknown or root (nothing runs as root through here), or no process of
// theirs names a display.
Result<RunAs> desktopSessionOf(const std::string& userName, const std::string& searchPath,
                               const std::filesystem::path& processes = "/proc");

// The environment of the process whose folder (shaped like /proc/<pid>) is `process`: its
// "environ" file's variables by name; none when it cannot be read.
using ProcessEnvironment = std::map<std::string, std::string, std::less<>>;
ProcessEnvironment environmentOfProcess(const std::filesystem::path& process);
// The variable's value; "" when it is not set.
std::string variableOf(const ProcessEnvironment& variables, std::string_view name);

// How to run a program as `userName` outside any desktop session: their user and group IDs,
// supplementary groups and home folder, and this process's own environment with HOME set to
// their home and `extraVariables` ("NAME=value") replacing variables of the same names.
//
// Errors: the user name is empty or unknown.
Result<RunAs> userWithOwnEnvironment(const std::string& userName,
                                     const std::vector<std::string>& extraVariables = {});

}  // namespace corvane::process
