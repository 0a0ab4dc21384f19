#include "platform/workspace/ProcessApplication.h"

#include <fstream>
#include <system_error>

namespace corvane::workspace {

std::optional<ProcessApplication> applicationOfProcess(pid_t pid,
                                                       const std::filesystem::path& processes) {
    const std::filesystem::path entry = processes / std::to_string(pid);
    std::ifstream comm(entry / "comm");
    ProcessApplication application;
    if (!std::getline(comm, application.name) || application.name.empty()) {
        return std::nullopt;
    }
    std::error_code unreadable;
    application.executable = std::filesystem::read_symlink(entry / "exe", unreadable);
    if (unreadable) {
        application.executable.clear();
    }
    return application;
}

}  // namespace corvane::workspace
