#include "shared/HelperProxy.h"

#include "shared/RuvuvuzuError.h"

namespace corvane {

void HelperProtocol::placeScript(const std::string&, const std::string&,
                                 std::function<void(HelperScriptReply)> then, HelperCallOptions) {
    then(HelperScriptReply{std::nullopt, RuvuvuzuError::unknown().toError(), std::nullopt});
}

void HelperProtocol::placeLoginProfile(const std::string&, const std::string&,
                                       std::function<void(HelperScriptReply)> then,
                                       HelperCallOptions) {
    then(HelperScriptReply{std::nullopt, RuvuvuzuError::unknown().toError(), std::nullopt});
}

void HelperProtocol::placeFile(const std::string&, const std::string&,
                               std::function<void(HelperScriptReply)> then, HelperCallOptions) {
    then(HelperScriptReply{std::nullopt, RuvuvuzuError::unknown().toError(), std::nullopt});
}

Result<std::string> textReplyResult(const HelperScriptReply& reply) {
    if (reply.output) {
        return *reply.output;
    }
    if (reply.error) {
        return *reply.error;
    }
    return RuvuvuzuError::unknown().toError();
}

Result<std::int32_t> numberReplyResult(const HelperAsyncReply& reply) {
    if (reply.error) {
        return *reply.error;
    }
    if (reply.processIdentifier) {
        return *reply.processIdentifier;
    }
    return RuvuvuzuError::invalidStringConversion().toError();
}

std::string describeResult(const Result<std::string>& result) {
    return result ? "success(" + result.value() + ")"
                  : "failure(" + result.error().description + ")";
}

}  // namespace corvane
