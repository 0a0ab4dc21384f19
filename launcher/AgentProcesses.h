#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace corvane::launcher {

// The number of processes under `procFolder` (the kernel's "/proc") whose command line, its
// arguments joined by blanks, holds `agentProgram`. The process `self` and its children are not
// counted: the launcher's own arguments may name the path. Processes that end during the count
// are skipped.
std::size_t countAgentProcesses(const std::filesystem::path& procFolder,
                                std::string_view agentProgram, pid_t self);

}  // namespace corvane::launcher
