#include "platform/workspace/ProcessApplication.h"

#include <fstream>
#include <system_error>

#include "platform/defaults/BundleInfo.h"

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

std::string localizedNameOf(const ProcessApplication& application) {
    return bundleInfoText(application.executable, "CFBundleName").value_or(application.name);
}

}  // namespace corvane::workspace
