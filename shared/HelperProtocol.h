#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/xpc/Connection.h"

// The contract between the agent and its privileged helper tool: what one call asks and what its
// reply carries. Each call travels on a connection of its own.
namespace corvane::helper_protocol {

// The helper's label: its service name, launchd label and program file name.
inline constexpr const char* kHelperLabel = "com.brimlow.Corvane-Vorn.CommandLineHelper";
// Fixed paths, resolved under the root folder.
inline constexpr const char* kHelperProgramPath =
    "/Library/PrivilegedHelperTools/com.brimlow.Corvane-Vorn.CommandLineHelper";
inline constexpr const char* kHelperLaunchdPlistPath =
    "/Library/LaunchDaemons/com.brimlow.Corvane-Vorn.CommandLineHelper.plist";
// The helper's Info property list lies beside its program, under this name.
inline constexpr const char* kHelperInfoPlistName =
    "com.brimlow.Corvane-Vorn.CommandLineHelper-Info.plist";
// The Info property list's entry naming the one program the helper serves: a dictionary with the
// program's path and the SHA-256 digest of its file in hexadecimal.
inline constexpr const char* kClientRequirementKey = "CorvaneClientRequirement";
inline constexpr const char* kRequirementPathKey = "ExecutablePath";
inline constexpr const char* kRequirementDigestKey = "SHA256";

// The maintenance-script folder, resolved under the root folder: root-owned and writable only by
// root, since root runs what lies there. placeScript writes into it and nowhere else.
inline constexpr const char* kScriptFolderPath =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/";

// The login-window plug-in's profile folder, resolved under the root folder: root-owned and
// writable only by root, since the plug-in (root) trusts what lies there. placeLoginProfile writes
// into it and nowhere else.
inline constexpr const char* kLoginProfileFolderPath =
    "/Library/Application Support/CorvaneVornMac/Glimt/";

// The authorization rights folder, resolved under the root folder: the login window trusts what
// lies there. placeLoginProfile also writes a file of it when its name is this folder followed by
// one path component.
inline constexpr const char* kAuthRightsFolderPath = "/var/db/auth/";

enum class Method {
    executeScript,        // "executeScriptAt:then:": the whole output once the child has exited
    executeAsyncCommand,  // "executeAsyncCommandAt:outputFilePath:then:": streamed into a file
    placeScript,          // "placeScriptNamed:content:then:": a file of kScriptFolderPath
    placeLoginProfile,    // "placeLoginProfileNamed:content:then:": a file of
                          // kLoginProfileFolderPath
    placeFile,            // "placeFileAt:destination:then:": the caller's file put in place;
                          // `arguments` holds the source and the destination path
};
std::string_view methodName(Method method);

struct Request {
    Method method = Method::executeScript;
    // What /usr/bin/env is given: a program name (looked up on PATH) or path, then its arguments.
    std::vector<std::string> arguments;
    // Positions in `arguments` of secret values: never logged, and given to the child on its
    // standard input (one line each, in position order) with "-" in their place.
    std::vector<std::size_t> secretPositions;
    // executeScript, executeAsyncCommand: the administrators' group the caller is configured
    // with ("" when none is, and the maintenance scripts find it themselves); the child finds it
    // in CORVANE_ADMIN_GROUP.
    std::string administratorsGroup;
    // executeAsyncCommand: the file the caller created, to which the output is appended.
    std::string outputFilePath;
    // executeScript, executeAsyncCommand: how long the child may run. At this limit, or when it
    // is ended by a signal before it, the helper ends the child with everything it started; a
    // child that exits on its own before it keeps what it started. None: no limit.
    std::optional<std::chrono::milliseconds> timeLimit = std::nullopt;
    // placeScript, placeLoginProfile: the new file's name (one path component) and its whole
    // content, which the helper never logs (a profile's bytes travel hex-encoded).
    std::string fileName;
    std::string content;
};

struct Reply {
    std::optional<std::string> output;  // executeScript; placeScript, placeLoginProfile,
                                        // placeFile: the path
    std::optional<std::int32_t> processIdentifier;  // executeAsyncCommand
    std::optional<int> exitStatus;                  // exit code, or the ending signal's number
    std::optional<Error> error;
};

std::string encode(const Request& request);
std::string encode(const Reply& reply);
// nullopt when the bytes are not a well-formed message.
std::optional<Request> decodeRequest(std::string_view message);
std::optional<Reply> decodeReply(std::string_view message);

// `arguments` as a bracketed, comma-separated list of double-quoted texts, each secret one as
// "****".
std::string renderArguments(const std::vector<std::string>& arguments,
                            const std::vector<std::size_t>& secretPositions);
// `text` with every occurrence of a secret argument's value replaced by "****".
std::string maskSecrets(std::string text, const std::vector<std::string>& arguments,
                        const std::vector<std::size_t>& secretPositions);

// A fresh connection to the helper, made on the caller's thread. The error is a
// RuvuvuzuError helperConnection.
Result<std::shared_ptr<xpc::Connection>> connectToHelper();

// Sends one request and calls `completion` once, on a thread of the connection, with the reply or
// a RuvuvuzuError helperConnection (refused, dropped, timed out, or a reply that is not one).
void send(const std::shared_ptr<xpc::Connection>& connection, const Request& request, Clock& clock,
          Clock::Duration timeout, std::function<void(Result<Reply>)> completion);

}  // namespace corvane::helper_protocol
