#include "Corvane_Agent/helper_client/HelperRemote.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/helper_client/HelperClientLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/launchd/Launchd.h"
#include "platform/paths/Paths.h"
#include "platform/xpc/CallerIdentity.h"
#include "platform/xpc/Connection.h"
#include "shared/HelperProtocol.h"
#include "shared/RuvuvuzuError.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;
namespace protocol = helper_protocol;

// Creating an authorization without rights cannot fail here; the text stays with the others.
[[maybe_unused]] constexpr const char* kEmptyAuthorizationFailure =
    "Unable to get a valid empty authorization reference to load Helper daemon";
constexpr const char* kLoadingAuthorizationFailure =
    "Unable to get a valid loading authorization reference to load Helper daemon";
constexpr const char* kBlessFailure = "Error while installing the Helper: ";

// The helper's limit for the child of a call, in whole milliseconds and at least one.
std::chrono::milliseconds runTimeLimit(const HelperCallOptions& options) {
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(
        options.runTimeLimit.value_or(options.timeout));
    return std::max(limit, kLeastChildRunTime);
}

constexpr const char* kInstalledButUnreachable =
    "Unable to connect to Helper although it is installed";
constexpr const char* kNotInstalled = "Helper is not installed";
constexpr const char* kUnknownError = "Unknown Error";
constexpr const char* kUnreadableReply = "The helper's reply is not readable";

// Test and install are one step for the whole process.
std::mutex installMutex;

std::mutex sharedMutex;
// The last one is current; the earlier ones stay alive for references handed out before.
std::vector<std::shared_ptr<HelperRemote>> sharedInstances;  // guarded by sharedMutex

launchd::JobDefinition helperJob() {
    const std::string label = protocol::kHelperLabel;
    return launchd::JobDefinition{
        .label = label,
        .program = protocol::kHelperProgramPath,
        .programArguments = {protocol::kHelperProgramPath},
        .machServices = {label},
        .runAtLoad = true,
        .standardOutPath = "/tmp/CorvaneAgent.CommandLineHelperOutput.log",
        .standardErrorPath = "/tmp/CorvaneAgent.CommandLineHelperError.log",
    };
}

bool fileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

Result<std::string> expectedHelperDigest(const fs::path& agentInfoPlist) {
    auto plist = readPlistFile(agentInfoPlist);
    if (!plist) {
        return plist.error();
    }
    const Error missing{RuvuvuzuError::kDomain, 0,
                        "The agent's Info property list " + agentInfoPlist.string() +
                            " names no SHA-256 for " + protocol::kHelperLabel};
    const auto* root = plist->getIf<PlistDictionary>();
    if (root == nullptr) {
        return missing;
    }
    const auto executables = root->find(kPrivilegedExecutablesKey);
    const auto* byLabel =
        executables == root->end() ? nullptr : executables->second.getIf<PlistDictionary>();
    if (byLabel == nullptr) {
        return missing;
    }
    const auto entry = byLabel->find(protocol::kHelperLabel);
    const auto* requirement =
        entry == byLabel->end() ? nullptr : entry->second.getIf<PlistDictionary>();
    if (requirement == nullptr) {
        return missing;
    }
    const auto digest = requirement->find(kPrivilegedExecutableDigestKey);
    const auto* text =
        digest == requirement->end() ? nullptr : digest->second.getIf<PlistValue::Text>();
    if (text == nullptr || text->empty()) {
        return missing;
    }
    return *text;
}

class XpcHelperConnection : public HelperConnection,
                            public std::enable_shared_from_this<XpcHelperConnection> {
  public:
    XpcHelperConnection(Clock& clock, Result<std::shared_ptr<xpc::Connection>> connection,
                        bool programInstalled, HelperRemote::StandardOutput standardOutput)
        : clock_(clock),
          connection_(std::move(connection)),
          programInstalled_(programInstalled),
          standardOutput_(std::move(standardOutput)) {
        if (!connection_) {
            invalidate();
        }
    }

    std::shared_ptr<HelperProtocol> remoteObjectProxyWithErrorHandler(
        std::function<void(const Error&)> errorHandler) override;

    // Sends the connection's one request; `completion` gets the reply or a helperConnection
    // error, once, on the connection's thread.
    void send(const protocol::Request& request, Clock::Duration timeout,
              std::function<void(const Error&)> errorHandler,
              std::function<void(Result<protocol::Reply>)> completion) {
        auto self = shared_from_this();
        connection_.value()->call(
            protocol::encode(request), clock_, timeout,
            [self, errorHandler = std::move(errorHandler),
             completion = std::move(completion)](Result<std::string> message) {
                std::optional<protocol::Reply> reply;
                Error error{xpc::kErrorDomain, static_cast<int>(xpc::CallFailure::transport),
                            kUnreadableReply};
                if (message) {
                    reply = protocol::decodeReply(message.value());
                } else {
                    error = message.error();
                    // Only a connection the helper ended or that broke counts as invalidated; a
                    // late reply ends the call here while the connection itself is sound.
                    if (error.code == static_cast<int>(xpc::CallFailure::dropped) ||
                        error.code == static_cast<int>(xpc::CallFailure::transport)) {
                        self->invalidate();
                    }
                }
                if (reply) {
                    completion(std::move(*reply));
                    return;
                }
                errorHandler(error);
                completion(RuvuvuzuError::helperConnection(error.description).toError());
            });
    }

  private:
    void invalidate() {
        std::call_once(invalidated_, [this] {
            standardOutput_(programInstalled_ ? kInstalledButUnreachable : kNotInstalled);
        });
    }

    Clock& clock_;
    const Result<std::shared_ptr<xpc::Connection>> connection_;
    const bool programInstalled_;  // as tested when the connection was made
    const HelperRemote::StandardOutput standardOutput_;
    std::once_flag invalidated_;
};

class HelperProxy : public HelperProtocol {
  public:
    HelperProxy(std::shared_ptr<XpcHelperConnection> connection,
                std::function<void(const Error&)> errorHandler)
        : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}

    void executeScriptAt(std::vector<std::string> arguments,
                         std::function<void(HelperScriptReply)> then,
                         HelperCallOptions options) override {
        protocol::Request request;
        request.method = protocol::Method::executeScript;
        request.arguments = std::move(arguments);
        request.secretPositions = std::move(options.secretPositions);
        request.administratorsGroup = AgentConfig::shared().adminGroup;
        request.timeLimit = runTimeLimit(options);
        connection_->send(
            request, options.timeout, errorHandler_,
            [then = std::move(then)](Result<protocol::Reply> reply) {
                if (!reply) {
                    then(HelperScriptReply{std::nullopt, reply.error(), std::nullopt});
                    return;
                }
                then(HelperScriptReply{reply->output, reply->error, reply->exitStatus});
            });
    }

    void executeAsyncCommandAt(std::vector<std::string> arguments, const Url& outputFilePath,
                               std::function<void(HelperAsyncReply)> then,
                               HelperCallOptions options) override {
        protocol::Request request;
        request.method = protocol::Method::executeAsyncCommand;
        request.arguments = std::move(arguments);
        request.secretPositions = std::move(options.secretPositions);
        request.administratorsGroup = AgentConfig::shared().adminGroup;
        request.timeLimit = runTimeLimit(options);
        request.outputFilePath = outputFilePath.filePath().string();
        connection_->send(
            request, options.timeout, errorHandler_,
            [then = std::move(then)](Result<protocol::Reply> reply) {
                if (!reply) {
                    then(HelperAsyncReply{std::nullopt, reply.error(), std::nullopt});
                    return;
                }
                then(HelperAsyncReply{reply->processIdentifier, reply->error, reply->exitStatus});
            });
    }

    void placeScript(const std::string& fileName, const std::string& content,
                     std::function<void(HelperScriptReply)> then,
                     HelperCallOptions options) override {
        place(protocol::Method::placeScript, fileName, content, std::move(then), options);
    }

    void placeLoginProfile(const std::string& fileName, const std::string& content,
                           std::function<void(HelperScriptReply)> then,
                           HelperCallOptions options) override {
        place(protocol::Method::placeLoginProfile, fileName, content, std::move(then), options);
    }

    void placeFile(const std::string& source, const std::string& destination,
                   std::function<void(HelperScriptReply)> then,
                   HelperCallOptions options) override {
        protocol::Request request;
        request.method = protocol::Method::placeFile;
        request.arguments = {source, destination};
        send(request, std::move(then), options);
    }

  private:
    void place(protocol::Method method, const std::string& fileName, const std::string& content,
               std::function<void(HelperScriptReply)> then, const HelperCallOptions& options) {
        protocol::Request request;
        request.method = method;
        request.fileName = fileName;
        request.content = content;
        send(request, std::move(then), options);
    }
    void send(const protocol::Request& request, std::function<void(HelperScriptReply)> then,
              const HelperCallOptions& options) {
        connection_->send(
            request, options.timeout, errorHandler_,
            [then = std::move(then)](Result<protocol::Reply> reply) {
                if (!reply) {
                    then(HelperScriptReply{std::nullopt, reply.error(), std::nullopt});
                    return;
                }
                then(HelperScriptReply{reply->output, reply->error, std::nullopt});
            });
    }

    const std::shared_ptr<XpcHelperConnection> connection_;
    const std::function<void(const Error&)> errorHandler_;
};

std::shared_ptr<HelperProtocol> XpcHelperConnection::remoteObjectProxyWithErrorHandler(
    std::function<void(const Error&)> errorHandler) {
    if (!connection_) {
        errorHandler(connection_.error());
        return nullptr;
    }
    return std::make_shared<HelperProxy>(shared_from_this(), std::move(errorHandler));
}

}  // namespace

HelperInstallSource HelperInstallSource::besideExecutable() {
    std::error_code ignored;
    const fs::path folder = fs::read_symlink("/proc/self/exe", ignored).parent_path();
    return HelperInstallSource{folder / protocol::kHelperLabel,
                               folder / protocol::kHelperInfoPlistName,
                               folder / kAgentInfoPlistName};
}

void HelperRemote::writeToStandardOutput(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

HelperRemote::HelperRemote(Clock& clock, HelperInstallSource source, StandardOutput standardOutput)
    : clock_(clock), source_(std::move(source)), standardOutput_(std::move(standardOutput)) {}

HelperRemote& HelperRemote::shared() {
    std::lock_guard lock(sharedMutex);
    if (sharedInstances.empty()) {
        sharedInstances.push_back(std::make_shared<HelperRemote>(
            Clock::system(), HelperInstallSource::besideExecutable()));
    }
    return *sharedInstances.back();
}

void HelperRemote::setShared(std::shared_ptr<HelperRemote> remote) {
    std::lock_guard lock(sharedMutex);
    sharedInstances.push_back(std::move(remote));
}

Result<std::shared_ptr<HelperProtocol>> HelperRemote::getRemote() {
    auto connection = getConnection();
    if (!connection) {
        return connection.error();
    }
    // Read once, right after the proxy is made: errors after that reach the pending reply.
    auto holder = std::make_shared<std::optional<Error>>();
    auto proxy = connection.value()->remoteObjectProxyWithErrorHandler(
        [holder](const Error& error) { *holder = error; });
    if (proxy) {
        return proxy;
    }
    return RuvuvuzuError::helperConnection(*holder ? (*holder)->description : kUnknownError)
        .toError();
}

Result<std::shared_ptr<HelperConnection>> HelperRemote::getConnection() {
    {
        std::lock_guard lock(installMutex);
        if (!fileExists(paths::resolve(protocol::kHelperProgramPath)) ||
            !fileExists(paths::resolve(protocol::kHelperLaunchdPlistPath))) {
            if (auto installed = installLocked(); !installed) {
                return installed.error();
            }
        }
    }
    return createConnection();
}

std::shared_ptr<HelperConnection> HelperRemote::createConnection() {
    const bool programInstalled = fileExists(paths::resolve(protocol::kHelperProgramPath));
    return std::make_shared<XpcHelperConnection>(clock_,
                                                 xpc::Connection::connect(protocol::kHelperLabel),
                                                 programInstalled, standardOutput_);
}

Result<std::monostate> HelperRemote::installHelper() {
    std::lock_guard lock(installMutex);
    return installLocked();
}

Result<std::monostate> HelperRemote::installLocked() {
    const launchd::JobDefinition job = helperJob();
    if (auto authorized = launchd::authorize(job); !authorized) {
        const bool refused =
            authorized.error().code == static_cast<int>(launchd::Failure::notAuthorized);
        return RuvuvuzuError::helperInstallation(refused ? kLoadingAuthorizationFailure
                                                         : kBlessFailure +
                                                               authorized.error().description)
            .toError();
    }
    auto digest = expectedHelperDigest(source_.agentInfoPlist);
    if (!digest) {
        return RuvuvuzuError::helperInstallation(kBlessFailure + digest.error().description)
            .toError();
    }
    auto blessed = launchd::bless(
        launchd::BlessRequest{job, source_.helperProgram, source_.helperInfoPlist, digest.value()});
    if (!blessed) {
        const bool refused =
            blessed.error().code == static_cast<int>(launchd::Failure::notAuthorized);
        return RuvuvuzuError::helperInstallation(refused
                                                     ? kLoadingAuthorizationFailure
                                                     : kBlessFailure + blessed.error().description)
            .toError();
    }
    return std::monostate{};
}

}  // namespace corvane
