#include "remote_support_runner/EngineChannel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/WriteAll.h"
#include "platform/defaults/PlistFile.h"
#include "remote_support_runner/PermissionChannel.h"
#include "remote_support_runner/RunnerLimits.h"

namespace corvane::runner {
namespace {

Error runnerError(int code, std::string description) {
    return Error{"CorvaneRemoteSupportRunner", code, std::move(description)};
}

bool isOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

Result<std::filesystem::path> engineProgramOf(const std::filesystem::path& runnerExecutable) {
    const auto macOS = runnerExecutable.parent_path();
    const auto infoPlist = macOS.parent_path() / "Info.plist";
    auto plist = readPlistFile(infoPlist);
    if (!plist) {
        return plist.error();
    }
    const auto* root = plist.value().getIf<PlistDictionary>();
    const auto found = root != nullptr ? root->find(std::string(limits::kEngineExecutableKey))
                                       : PlistDictionary::const_iterator{};
    const std::string* name =
        root != nullptr && found != root->end() ? found->second.getIf<std::string>() : nullptr;
    if (name == nullptr || !isOneComponent(*name)) {
        return runnerError(EINVAL, infoPlist.string() + " names no engine program under " +
                                       std::string(limits::kEngineExecutableKey));
    }
    return macOS / *name;
}

Result<std::unique_ptr<EngineChannel>> EngineChannel::start(const std::filesystem::path& engine,
                                                            screen::ScreenAccess& screen,
                                                            Print print) {
    int toEngine[2];
    if (::pipe2(toEngine, O_CLOEXEC) != 0) {
        return runnerError(errno, "Could not make the engine's input pipe");
    }
    process::SpawnRequest request;
    request.arguments = {engine.string()};
    request.resolution = process::Resolution::likeEnv;
    request.discardErrorOutput = true;
    request.inputDescriptor = toEngine[0];
    request.diesWithParent = true;
    auto child = process::spawn(request);
    ::close(toEngine[0]);
    if (!child) {
        ::close(toEngine[1]);
        return child.error();
    }
    return std::unique_ptr<EngineChannel>(
        new EngineChannel(std::move(child).value(), toEngine[1], screen, std::move(print)));
}

EngineChannel::EngineChannel(std::unique_ptr<process::ChildProcess> child, int input,
                             screen::ScreenAccess& screen, Print print)
    : child_(std::move(child)), input_(input), screen_(screen), print_(std::move(print)) {}

EngineChannel::~EngineChannel() {
    ::close(input_);
    child_->sendSignal(SIGTERM);
    child_->wait();
}

bool EngineChannel::readAvailable() {
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(child_->output(), buffer, sizeof buffer)) > 0) {
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
    const bool open = count < 0 && (errno == EAGAIN || errno == EINTR);
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line.empty()) {
            writeAll(input_, answerMethodCall(line, screen_, print_) + "\n");
        }
    }
    return open;
}

}  // namespace corvane::runner
