#include "platform/asuser/DescriptorChannel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/asuser/AsUserLimits.h"
#include "platform/asuser/UserTaskRunner.h"

namespace corvane::asuser {
namespace {

// One message as it arrived: every descriptor it carried is held here, so that whatever is not
// taken is closed.
struct Received {
    bool arrived = false;
    // The kernel had no room for all of its control data and dropped some of it.
    bool truncated = false;
    std::vector<OwnedDescriptor> descriptors;
};

Received receiveMessage(int channel) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDescriptorsTakenPerMessage)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    Received received;
    const ssize_t got = ::recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) {
        return received;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < count; ++index) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
            received.descriptors.emplace_back(descriptor);
        }
    }
    received.truncated = (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0;
    received.arrived = got > 0 || received.truncated || !received.descriptors.empty();
    return received;
}

}  // namespace

bool sendDescriptor(int channel, int descriptor) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    return ::sendmsg(channel, &message, MSG_NOSIGNAL) == 1;
}

Result<OwnedDescriptor> receiveDescriptor(int channel) {
    Received first = receiveMessage(channel);
    if (!first.arrived) {
        return OwnedDescriptor();
    }
    // A second message is a refusal too; what it carried is closed with it.
    const Received second = receiveMessage(channel);
    if (first.truncated || first.descriptors.size() > 1 || second.arrived) {
        return Error{kErrorDomain, EPROTO, "More than one descriptor was handed over"};
    }
    if (first.descriptors.empty()) {
        return OwnedDescriptor();
    }
    return std::move(first.descriptors.front());
}

}  // namespace corvane::asuser
