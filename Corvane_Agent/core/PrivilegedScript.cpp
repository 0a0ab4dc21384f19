#include "Corvane_Agent/core/PrivilegedScript.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "shared/RuvuvuzuError.h"

namespace corvane::detail {

namespace {

Result<std::shared_ptr<HelperProtocol>> proxyFrom(HelperProxySource* helper,
                                                  const std::string& name) {
    auto proxy = helper != nullptr
                     ? helper->getRemote()
                     : Result<std::shared_ptr<HelperProtocol>>(
                           RuvuvuzuError::helperConnection("Unknown Error").toError());
    if (!proxy) {
        LOG_INFO("Error " + name + ": " + proxy.error().description);
    }
    return proxy;
}

void logOutput(const PrivilegedRun& run, const Result<std::string>& outcome) {
    if (run.outputPrefix.empty()) {
        return;
    }
    LOG_INFO(run.outputPrefix + (outcome ? outcome.value() : outcome.error().description));
}

void runMain(std::shared_ptr<HelperProtocol> proxy, std::shared_ptr<PrivilegedRun> run,
             PrivilegedThen then) {
    HelperCallOptions options;
    options.timeout = run->timeout;
    proxy->executeScriptAt(
        run->arguments,
        [run, then = std::move(then)](HelperScriptReply reply) {
            Result<std::string> outcome = textReplyResult(reply);
            logOutput(*run, outcome);
            then(std::move(outcome), reply.exitStatus);
        },
        options);
}

}  // namespace

void runPrivileged(const std::string& envProgram, HelperProxySource* helper, PrivilegedRun run,
                   PrivilegedThen then) {
    if (!Utility::isExecutableCommand(envProgram)) {
        then(Error{"CorvanePrivilegedRun", 0, std::string(kInvalidShellCommand)}, std::nullopt);
        return;
    }
    auto proxy = proxyFrom(helper, run.name);
    if (!proxy) {
        then(proxy.error(), std::nullopt);
        return;
    }
    auto shared = std::make_shared<PrivilegedRun>(std::move(run));
    if (!shared->guard) {
        runMain(proxy.value(), shared, std::move(then));
        return;
    }
    HelperCallOptions options;
    options.timeout = shared->timeout;
    proxy.value()->executeScriptAt(
        *shared->guard,
        [helper, shared, then = std::move(then)](HelperScriptReply reply) mutable {
            const Result<std::string> outcome = textReplyResult(reply);
            if (!outcome || reply.exitStatus != 0) {
                std::string why = outcome ? outcome.value() : outcome.error().description;
                while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
                    why.pop_back();
                }
                Error error{"CorvanePrivilegedRun", reply.exitStatus.value_or(-1), why};
                LOG_INFO("Error " + shared->name + ": " + why);
                then(std::move(error), reply.exitStatus);
                return;
            }
            auto next = proxyFrom(helper, shared->name);
            if (!next) {
                then(next.error(), std::nullopt);
                return;
            }
            runMain(next.value(), shared, std::move(then));
        },
        options);
}

std::vector<std::string> makeRootOwnedCommand(const std::string& path) {
    return {"/bin/chown", "-h", "0:0", path};
}

std::optional<std::string> whyScriptCannotRun(const std::string& path) {
    if (::access(path.c_str(), X_OK) != 0) {
        const int error = errno;
        return "env: " + path + ": " + std::generic_category().message(error);
    }
    return std::nullopt;
}

}  // namespace corvane::detail
