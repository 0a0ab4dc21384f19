#include "helper_tool/Helper.h"

#include "helper_tool/CallerCheck.h"
#include "helper_tool/DirectoryCommands.h"
#include "helper_tool/KeychainCommands.h"
#include "helper_tool/ScriptHints.h"
#include "helper_tool/ScriptPlacement.h"
#include "platform/syslog/SystemLog.h"
#include "shared/HelperProtocol.h"

namespace corvane::helper {

namespace {

constexpr const char* kScriptPrefix = "VornCommandLineHelper Helper executeScript:";
constexpr const char* kAsyncPrefix = "VornCommandLineHelper Helper executeAsyncCommand:";

Result<std::string> placement(const helper_protocol::Request& request) {
    switch (request.method) {
        case helper_protocol::Method::placeScript:
            return placeScript(request.fileName, request.content);
        case helper_protocol::Method::placeLoginProfile:
            return placeLoginProfile(request.fileName, request.content);
        default:
            break;
    }
    if (request.arguments.size() != 2) {
        return Error{kPlacementErrorDomain, 0, "A file placement names a source and a destination"};
    }
    return placeFile(request.arguments[0], request.arguments[1]);
}

}  // namespace

bool Helper::shouldAccept(const Result<xpc::CallerIdentity>& caller) {
    return admitCaller(caller, infoPlist_);
}

void Helper::handle(std::shared_ptr<xpc::IncomingCall> call) {
    const auto request = helper_protocol::decodeRequest(call->request());
    if (!request) {
        // Dropping the call ends the caller's call with a connection error.
        systemlog::error("VornCommandLineHelper Helper: the request is not readable");
        return;
    }
    if (request->method == helper_protocol::Method::placeScript ||
        request->method == helper_protocol::Method::placeLoginProfile ||
        request->method == helper_protocol::Method::placeFile) {
        helper_protocol::Reply reply;
        auto placed = placement(*request);
        if (placed) {
            reply.output = std::move(placed).value();
        } else {
            reply.error = placed.error();
        }
        call->reply(helper_protocol::encode(reply));
        return;
    }
    const Invocation invocation{request->arguments, request->secretPositions,
                                request->administratorsGroup, request->timeLimit};
    const std::string arguments =
        helper_protocol::renderArguments(request->arguments, request->secretPositions);
    helper_protocol::Reply reply;

    if (request->method == helper_protocol::Method::executeScript) {
        if (auto served = serveKeychainCommand(invocation)) {
            call->reply(helper_protocol::encode(*served));
            return;
        }
        if (auto served = serveDirectoryCommand(invocation)) {
            call->reply(helper_protocol::encode(*served));
            return;
        }
        systemlog::info(std::string(kScriptPrefix) + "Executing script at " + arguments);
        ScriptRun run = service_.executeScript(invocation);
        if (run.started && run.exitStatus == 0 && run.output) {
            // The account is made or its password changed either way: a hint that cannot be
            // kept is told in the output, not turned into a failure of what did happen.
            if (const auto failure = keepScriptHint(invocation)) {
                systemlog::error(std::string(kScriptPrefix) + "the password hint was not kept");
                run.output->append("The password hint was not kept: " + *failure);
            }
        }
        if (!run.started) {
            systemlog::error(std::string(kScriptPrefix) + "Error Catch: " + run.error->description);
        } else {
            // The output's length only: what a script prints may be a secret.
            systemlog::info(std::string(kScriptPrefix) +
                            "Output: " + std::to_string(run.output.value_or("").size()) +
                            " bytes, exit status: " + std::to_string(run.exitStatus) +
                            ". Error:" + (run.error ? run.error->description : ""));
            reply.output = std::move(run.output);
            reply.exitStatus = run.exitStatus;
        }
        reply.error = std::move(run.error);
    } else {
        systemlog::info(std::string(kAsyncPrefix) + "at path: " + arguments +
                        " and outputFilePath: " + request->outputFilePath);
        AsyncRun run =
            service_.executeAsyncCommand(invocation, request->outputFilePath, call->caller().uid);
        if (!run.started) {
            systemlog::error(std::string(kAsyncPrefix) + "Catch: " + run.error->description);
            reply.error = std::move(run.error);
        } else {
            systemlog::info(std::string(kAsyncPrefix) +
                            "output: " + std::to_string(run.processIdentifier));
            reply.processIdentifier = run.processIdentifier;
            reply.exitStatus = run.exitStatus;
        }
    }
    call->reply(helper_protocol::encode(reply));
}

}  // namespace corvane::helper
