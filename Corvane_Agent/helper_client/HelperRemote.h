#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Corvane_Agent/helper_client/HelperClientLimits.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/url/Url.h"

// The agent's one road to root rights: the privileged helper tool, installed when it is missing
// and reached on a fresh connection for every call.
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
    // Positions of arguments the helper passes on unchanged but never logs.
    std::vector<std::size_t> secretPositions;
    // On the clock of the HelperRemote that made the proxy.
    Clock::Duration timeout = kHelperCallTimeout;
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

// What an install copies, and the digest that admits the program.
struct HelperInstallSource {
    std::filesystem::path helperProgram;
    std::filesystem::path helperInfoPlist;
    // The agent's own Info property list (HelperClientLimits.h), naming the helper's SHA-256.
    std::filesystem::path agentInfoPlist;

    // The three files beside the running program: the helper program under the helper's label,
    // its Info property list, and kAgentInfoPlistName.
    static HelperInstallSource besideExecutable();
};

// One connection to the helper, for one message. Thread-safe.
class HelperConnection {
  public:
    virtual ~HelperConnection() = default;
    // The proxy for the connection's one message, or nullptr when the connection could not be
    // made. `errorHandler` receives each error the connection reports: before this returns when
    // it could not be made, later on the connection's thread when it fails during the call.
    virtual std::shared_ptr<HelperProtocol> remoteObjectProxyWithErrorHandler(
        std::function<void(const Error&)> errorHandler) = 0;
};

// Installs the helper when its program or its launchd property list is missing (only their
// existence counts) and connects to it anew for every call. A connection that cannot be made or
// is dropped writes one line to standard output: "Unable to connect to Helper although it is
// installed", or "Helper is not installed" when the program was missing as the connection was
// made.
//
// Thread-safety: every member may be called from any thread. Installs are serialised in the
// process, the existence test included, so two calls at once install once.
class HelperRemote : public HelperProxySource {
  public:
    using StandardOutput = std::function<void(const std::string& line)>;
    static void writeToStandardOutput(const std::string& line);

    // `clock` times the calls and must outlive them.
    HelperRemote(Clock& clock, HelperInstallSource source,
                 StandardOutput standardOutput = &HelperRemote::writeToStandardOutput);

    // Built on first use with the system clock and the files beside the running program, unless
    // setShared() came first.
    static HelperRemote& shared();
    // Replaces what shared() returns; the previous instance stays alive.
    static void setShared(std::shared_ptr<HelperRemote> remote);

    Result<std::shared_ptr<HelperProtocol>> getRemote() override;
    // Installs when needed, then createConnection().
    Result<std::shared_ptr<HelperConnection>> getConnection();
    // Connects now; a failure is reported through the connection's proxy.
    std::shared_ptr<HelperConnection> createConnection();
    // Installs the helper and starts it through platform/launchd; the error is a
    // RuvuvuzuError helperInstallation.
    Result<std::monostate> installHelper();

  private:
    Result<std::monostate> installLocked();

    Clock& clock_;
    const HelperInstallSource source_;
    const StandardOutput standardOutput_;
};

}  // namespace corvane
