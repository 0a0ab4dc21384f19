// The worker program's tasks plus probes for the mechanism's tests: what the child is ("status"),
// one that never ends ("hang"), one that answers N bytes ("spill"), one that fails with the
// request as its cause ("fail"), one that counts its request ("count") and one that opens a file
// and hands it back ("open").
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/asuser/DescriptorChannel.h"
#include "platform/base/ErrnoText.h"
#include "user_worker/UserWorker.h"

namespace {

using corvane::Error;
using corvane::Result;

std::string fileText(const char* path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Result<std::string> status(std::string_view) {
    std::string descriptors = "Descriptors:";
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != std::to_string(own)) {
                descriptors += " " + name;
            }
        }
        ::closedir(folder);
    }
    return fileText("/proc/self/status") + fileText("/proc/self/limits") + descriptors + "\n";
}

Result<std::string> hang(std::string_view) {
    while (true) {
        ::pause();
    }
}

Result<std::string> spill(std::string_view request) {
    return std::string(std::stoul(std::string(request)), 'x');
}

Result<std::string> fail(std::string_view request) {
    return Error{"Probe", 1, std::string(request)};
}

Result<std::string> count(std::string_view request) {
    return std::to_string(request.size());
}

Result<std::string> open(std::string_view request) {
    const int fd =
        ::open(std::string(request).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return Error{"Probe", errno, corvane::errnoText(errno)};
    }
    if (!corvane::asuser::sendDescriptor(corvane::asuser::kTaskChannel, fd)) {
        return Error{"Probe", errno, "Cannot hand the file back"};
    }
    return std::string("sent");
}

}  // namespace

int main(int argc, char** argv) {
    using corvane::user_worker::TaskEntry;
    const auto real = corvane::user_worker::userTasks();
    std::vector<TaskEntry> tasks(real.begin(), real.end());
    tasks.insert(tasks.end(), {{"status", status},
                               {"hang", hang},
                               {"spill", spill},
                               {"fail", fail},
                               {"count", count},
                               {"open", open}});
    return corvane::user_worker::runWorker(tasks, argc, argv);
}
