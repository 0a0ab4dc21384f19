#include "user_worker/SignalTask.h"

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/asuser/DescriptorChannel.h"
#include "platform/base/ErrnoText.h"
#include "platform/process/Pidfd.h"

namespace corvane::user_worker {

Result<std::string> signalProcess(std::string_view request) {
    int signal = 0;
    const auto [end, error] =
        std::from_chars(request.data(), request.data() + request.size(), signal);
    if (error != std::errc() || end != request.data() + request.size() || signal <= 0) {
        return Error{"UserWorker", EINVAL, "No signal number in the request"};
    }
    const auto handed = asuser::receiveDescriptor(asuser::kTaskChannel);
    if (!handed) {
        return Error{"UserWorker", EBADF, handed.error().description};
    }
    const OwnedDescriptor& process = handed.value();
    if (process.get() < 0) {
        return Error{"UserWorker", EBADF, "No process was handed over"};
    }
    if (process::detail::signalPidfd(process.get(), signal) != 0) {
        const int code = errno;
        return Error{"UserWorker", code, errnoText(code)};
    }
    return std::string();
}

}  // namespace corvane::user_worker
