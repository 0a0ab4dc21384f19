#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Result.h"

// Who is at the other end of a local connection, as the kernel tells it, and whether that is the
// program a service admits. Nothing here is taken from what the caller sends.
namespace corvane::xpc {

// Errors of this layer.
inline constexpr const char* kErrorDomain = "CorvaneXPCErrorDomain";

// The program a service admits: the exact path its process runs from (as /proc/<pid>/exe names
// it, symbolic links resolved) and the SHA-256 digest of that file, in hexadecimal.
struct Requirement {
    std::filesystem::path executablePath;
    std::string sha256;
};

struct CallerIdentity {
    pid_t pid = -1;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path executablePath;
    std::string sha256;  // lower-case hexadecimal
};

// The process that connected `connectedSocket` (SO_PEERCRED), the program it runs and that
// program's digest, taken from the file /proc/<pid>/exe opens. Fails when the process is gone or
// was replaced by another one under the same number while it was being looked at. Thread-safe.
//
// What this cannot tell: a process that connected and then executed another program, or that runs
// the admitted program under a debugger or with a preloaded library, is taken for that program.
Result<CallerIdentity> identifyCaller(int connectedSocket);

// SHA-256 of a file's content, in lower-case hexadecimal.
Result<std::string> fileSha256(const std::filesystem::path& file);

// Why `caller` does not meet `requirement`; nullopt when it does. Digests compare without regard
// to case.
std::optional<std::string> unmetRequirement(const CallerIdentity& caller,
                                            const Requirement& requirement);

}  // namespace corvane::xpc
