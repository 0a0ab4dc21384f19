#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/url/Url.h"
#include "shared/HelperProtocol.h"
#include "shared/SharedLimits.h"

// What a caller of the privileged helper tool sees of it: a proxy good for one message, and where
// proxies come from. The agent's HelperRemote is the real source; tests substitute their own.
namespace corvane {

// The reply of executeScriptAt: the output, an error, or (unusually) both.
struct HelperScriptReply {
    std::optional<std::string> output;
    std::optional<Error> error;
    // The child's exit code, or the number of the signal that ended it; none when no child ran.
    std::optional<int> exitStatus;
};

// The reply of executeAsyncCommandAt: the child's process identifier, an error, or both.
struct HelperAsyncReply {
    std::optional<std::int32_t> processIdentifier;
    std::optional<Error> error;
    std::optional<int> exitStatus;
};

struct HelperCallOptions {
    // Positions of secret arguments: the helper never logs them and hands them to the child on its
    // standard input, one line each in the order of their positions, with "-" in their place in
    // the argument vector. A secret holding a line feed or NUL fails the call; nothing runs.
    std::vector<std::size_t> secretPositions;
    // On the clock of the HelperRemote that made the proxy.
    Clock::Duration timeout = helper_protocol::kDefaultCallTimeout;
    // How long the helper lets a child run before it ends it with everything it started
    // (helper_protocol::Request::timeLimit); none: as long as the call waits, `timeout`.
    std::optional<Clock::Duration> runTimeLimit = std::nullopt;
};

// A proxy of the helper tool, good for exactly one message. The tool runs the argument vector as
// root the way /usr/bin/env would: the first element names the program. `then` runs exactly
// once, on a thread of the connection and never on the caller's: with the reply, or with a
// RuvuvuzuError helperConnection when the connection failed, was dropped or the reply missed its
// time-out.
class HelperProtocol {
  public:
    virtual ~HelperProtocol() = default;
    virtual void executeScriptAt(std::vector<std::string> arguments,
                                 std::function<void(HelperScriptReply)> then,
                                 HelperCallOptions options = {}) = 0;
    // The helper appends the child's process-ID line, its output and its exit line to
    // `outputFilePath`, a file the caller created; the reply comes after the child's exit.
    virtual void executeAsyncCommandAt(std::vector<std::string> arguments,
                                       const Url& outputFilePath,
                                       std::function<void(HelperAsyncReply)> then,
                                       HelperCallOptions options = {}) = 0;
    // The helper creates `fileName` (one path component) in helper_protocol::kScriptFolderPath
    // with `content`, root-owned and mode 0700, replacing what lay there; `then` gets the file's
    // path as output, or the error. The text is never logged. Proxies that cannot place scripts
    // reply with RuvuvuzuError unknown.
    virtual void placeScript(const std::string& fileName, const std::string& content,
                             std::function<void(HelperScriptReply)> then,
                             HelperCallOptions options = {});
    // The helper replaces `fileName` (one path component) in
    // helper_protocol::kLoginProfileFolderPath with `content` (any bytes) in one step, root-owned
    // and mode 0644; `then` gets the file's path as output, or the error. Proxies that cannot
    // place profiles reply with RuvuvuzuError unknown.
    virtual void placeLoginProfile(const std::string& fileName, const std::string& content,
                                   std::function<void(HelperScriptReply)> then,
                                   HelperCallOptions options = {});
    // The helper moves the caller's file at `source` to `destination` (absolute paths), root-owned
    // and mode 0644 before it has its name, and never over anything lying at that name; `then`
    // gets the destination as output, or the error. Proxies that cannot place files reply with
    // RuvuvuzuError unknown.
    virtual void placeFile(const std::string& source, const std::string& destination,
                           std::function<void(HelperScriptReply)> then,
                           HelperCallOptions options = {});
};

// The text rule: output present is success, even with an error; else the error; else
// RuvuvuzuError unknown.
Result<std::string> textReplyResult(const HelperScriptReply& reply);
// The number rule: an error is the failure, even with a number; else the number; else
// RuvuvuzuError invalidStringConversion.
Result<std::int32_t> numberReplyResult(const HelperAsyncReply& reply);
// "success(" + the text + ")" or "failure(" + the error's description + ")", for log lines.
std::string describeResult(const Result<std::string>& result);

// Where privileged operations get their proxy; tests substitute their own.
class HelperProxySource {
  public:
    virtual ~HelperProxySource() = default;
    // A proxy, or a RuvuvuzuError (helperInstallation, helperConnection) reported on the
    // caller's thread before this returns.
    virtual Result<std::shared_ptr<HelperProtocol>> getRemote() = 0;
};

}  // namespace corvane
