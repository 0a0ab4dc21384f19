// The helper's side of a call: the framed message as it comes off the socket, its decoding into a
// request, what the helper logs of it and the keychain verbs it serves itself.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "fuzz/FuzzSupport.h"
#include "helper_tool/KeychainCommands.h"
#include "platform/paths/Paths.h"
#include "platform/xpc/Framing.h"
#include "platform/xpc/XpcLimits.h"
#include "shared/HelperProtocol.h"

namespace {

using namespace corvane;
namespace protocol = helper_protocol;

// More than this would not fit the socket's buffer before the harness reads it.
constexpr std::size_t kLargestFrame = 64 * 1024;

// Whether the framing is worth a run: a message up to kLargestFrame, or one the framing refuses
// by its length alone. Lengths between would only make the framing allocate their size and then
// find the connection closed, over and over.
bool worthFraming(std::string_view bytes) {
    if (bytes.size() > kLargestFrame) {
        return false;
    }
    if (bytes.size() < 4) {
        return true;
    }
    const auto byte = [&](std::size_t index) { return std::uint32_t{std::uint8_t(bytes[index])}; };
    const std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    return length <= kLargestFrame || length > xpc::kMaxMessageBytes;
}

// The bytes the helper would read as one message from a peer that sent `bytes` and hung up.
std::optional<std::string> receiveFramed(std::string_view bytes) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::nullopt;
    }
    const ssize_t written = ::send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(ends[1]);
    std::optional<std::string> payload;
    if (written == static_cast<ssize_t>(bytes.size())) {
        if (auto message = xpc::detail::receiveMessage(ends[0], -1, std::chrono::milliseconds(0))) {
            payload = std::move(message).value();
        }
    }
    ::close(ends[0]);
    return payload;
}

bool sameRequest(const protocol::Request& a, const protocol::Request& b) {
    return a.method == b.method && a.arguments == b.arguments &&
           a.secretPositions == b.secretPositions && a.outputFilePath == b.outputFilePath &&
           a.fileName == b.fileName && a.content == b.content;
}

// A keychain path that stays inside the throw-away root folder once resolved under it.
bool staysInRoot(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return false;
    }
    const std::filesystem::path path(arguments.back());
    return std::none_of(path.begin(), path.end(), [](const auto& part) { return part == ".."; });
}

void checkRequest(const protocol::Request& request) {
    const auto again = protocol::decodeRequest(protocol::encode(request));
    fuzz::require(again && sameRequest(*again, request), "a decoded request encodes to itself");
    (void)protocol::renderArguments(request.arguments, request.secretPositions);
    (void)protocol::maskSecrets(request.content, request.arguments, request.secretPositions);
    if (request.method == protocol::Method::executeScript && staysInRoot(request.arguments)) {
        const helper::Invocation invocation{request.arguments, request.secretPositions};
        if (helper::serveKeychainCommand(invocation)) {
            std::error_code ignored;
            for (const auto& entry :
                 std::filesystem::directory_iterator(paths::rootFolder(), ignored)) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = corvane::fuzz::textOf(data, size);
    // The unframed bytes as a message, and the same bytes read through the framing.
    std::vector<std::string> messages{std::string(bytes)};
    if (worthFraming(bytes)) {
        if (auto framed = receiveFramed(bytes)) {
            messages.push_back(std::move(*framed));
        }
    }
    for (const std::string& message : messages) {
        if (const auto request = protocol::decodeRequest(message)) {
            checkRequest(*request);
        }
        if (const auto reply = protocol::decodeReply(message)) {
            (void)protocol::decodeReply(protocol::encode(*reply));
        }
    }
    return 0;
}
