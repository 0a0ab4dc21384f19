// The worker program's tasks plus probes for the mechanism's tests: what the child is ("status"),
// one that never ends ("hang"), one that answers N bytes ("spill"), one that fails with the
// request as its cause ("fail"), one that counts its request ("count"), one that opens a file
// and hands it back ("open"), and ones that hand back what the agent must refuse: the file's
// O_PATH descriptor ("open-path"), one open for writing too ("open-write"), two descriptors in one
// message ("open-two") or one in each of two messages ("open-twice").
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Sends `descriptors` in one message on the task's channel.
bool sendAll(const std::vector<int>& descriptors) {
    char byte = 0;
    iovec data{&byte, 1};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    return ::sendmsg(corvane::asuser::kTaskChannel, &message, 0) == 1;
}

// Opens the request's file with `flags` `copies` times and hands the descriptors back, in one
// message or one each.
Result<std::string> handBack(std::string_view request, int flags, std::size_t copies,
                             bool oneMessage) {
    std::vector<int> descriptors;
    for (std::size_t copy = 0; copy < copies; ++copy) {
        const int fd = ::open(std::string(request).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return Error{"Probe", errno, corvane::errnoText(errno)};
        }
        descriptors.push_back(fd);
    }
    bool sent = true;
    if (oneMessage) {
        sent = sendAll(descriptors);
    } else {
        for (const int fd : descriptors) {
            sent = sent && corvane::asuser::sendDescriptor(corvane::asuser::kTaskChannel, fd);
        }
    }
    return sent ? Result<std::string>(std::string("sent"))
                : Result<std::string>(Error{"Probe", errno, "Cannot hand the file back"});
}

Result<std::string> open(std::string_view request) {
    return handBack(request, O_RDONLY | O_NONBLOCK, 1, true);
}
Result<std::string> openPath(std::string_view request) {
    return handBack(request, O_PATH, 1, true);
}
Result<std::string> openWrite(std::string_view request) {
    return handBack(request, O_RDWR, 1, true);
}
Result<std::string> openTwo(std::string_view request) {
    return handBack(request, O_RDONLY, 2, true);
}
Result<std::string> openTwice(std::string_view request) {
    return handBack(request, O_RDONLY, 2, false);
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
                               {"open", open},
                               {"open-path", openPath},
                               {"open-write", openWrite},
                               {"open-two", openTwo},
                               {"open-twice", openTwice}});
    return corvane::user_worker::runWorker(tasks, argc, argv);
}
