#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

// The application a process is, as the desktop shows it when the process has no bundle: its name
// is the process's ("comm" under the process folder) and its identifier the path of its program
// ("exe"), "" when that cannot be read.
namespace corvane::workspace {

struct ProcessApplication {
    std::string name;
    std::filesystem::path executable;
};

// None when the process is gone or has no name. `processes` is "/proc" outside tests.
std::optional<ProcessApplication> applicationOfProcess(
    pid_t pid, const std::filesystem::path& processes = "/proc");

// The name the desktop shows for it: CFBundleName of the bundle around its program, else the
// process's name.
std::string localizedNameOf(const ProcessApplication& application);

}  // namespace corvane::workspace
