#include "platform/process/PinnedProcess.h"

#include "platform/base/ErrnoText.h"
#include "platform/process/Pidfd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::process {
namespace {

using detail::openPidfd;

Error pinnedError(int code, std::string description) {
    return Error{kPinnedProcessDomain, code, std::move(description)};
}

}  // namespace

Result<std::unique_ptr<PinnedProcess>> PinnedProcess::pin(pid_t pid) {
    if (pid <= 0) {
        return pinnedError(ESRCH, "No such process");
    }
    const int fd = openPidfd(pid);
    if (fd < 0) {
        const int code = errno;
        return pinnedError(code, "Process " + std::to_string(pid) + ": " + errnoText(code));
    }
    return std::unique_ptr<PinnedProcess>(new PinnedProcess(OwnedDescriptor(fd), pid));
}

bool PinnedProcess::alive() const {
    pollfd entry{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    int ready = -1;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Readable once the process has ended.
    return ready == 0;
}

std::optional<PinnedProcess::Ids> PinnedProcess::ids(const std::filesystem::path& processes) const {
    std::ifstream status(processes / std::to_string(pid_) / "status");
    Ids ids;
    bool haveUsers = false;
    bool haveParent = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream values(line.substr(line.find(':') + 1));
        if (line.starts_with("Uid:")) {
            haveUsers = static_cast<bool>(values >> ids.real >> ids.effective >> ids.saved);
        } else if (line.starts_with("PPid:")) {
            haveParent = static_cast<bool>(values >> ids.parent);
        }
    }
    // Still running after the reading: the process identifier was this process's all along.
    if (!haveUsers || !haveParent || !alive()) {
        return std::nullopt;
    }
    return ids;
}

}  // namespace corvane::process
