#include "platform/asuser/DescriptorChannel.h"

#include <sys/socket.h>

#include <cstring>

namespace corvane::asuser {
namespace {

// One byte of data with room for one descriptor beside it.
struct OneDescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    OneDescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    OneDescriptorMessage(const OneDescriptorMessage&) = delete;
    OneDescriptorMessage& operator=(const OneDescriptorMessage&) = delete;
};

}  // namespace

bool sendDescriptor(int channel, int descriptor) {
    OneDescriptorMessage sent;
    msghdr& message = sent.message;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    return ::sendmsg(channel, &message, MSG_NOSIGNAL) == 1;
}

OwnedDescriptor receiveDescriptor(int channel) {
    OneDescriptorMessage received;
    msghdr& message = received.message;
    if (::recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) {
        return OwnedDescriptor();
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int))) {
        return OwnedDescriptor();
    }
    int descriptor = -1;
    std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
    return OwnedDescriptor(descriptor);
}

}  // namespace corvane::asuser
