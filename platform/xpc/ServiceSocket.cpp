#include "platform/xpc/ServiceSocket.h"

#include <sys/un.h>

#include <cerrno>
#include <string>

#include "platform/paths/Paths.h"
#include "platform/xpc/CallerIdentity.h"
#include "platform/xpc/XpcLimits.h"

namespace corvane::xpc {

Result<std::filesystem::path> serviceSocketPath(std::string_view serviceName) {
    const std::string fixed =
        std::string(kSocketFolder) + "/" + std::string(serviceName) + kSocketSuffix;
    std::filesystem::path path = paths::resolve(fixed);
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
        return Error{kErrorDomain, ENAMETOOLONG,
                     "The socket path " + path.string() + " is longer than " +
                         std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes"};
    }
    return path;
}

}  // namespace corvane::xpc
