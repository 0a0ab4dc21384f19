#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Who keeps a mount busy: the processes whose working folder, root, program, open files or mapped
// files lie under its mount point, read from each process's folder under the proc root. Paths are
// as this process's mount namespace sees them; a process of another namespace may be missed.
namespace corvane::volumes {

// "NAME (PID)" of each holder, in process-number order, at most kMaxNamedHolders of them.
std::vector<std::string> processesHolding(const std::filesystem::path& procRoot,
                                          const std::filesystem::path& mountPoint);

}  // namespace corvane::volumes
