#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/Result.h"

namespace corvane::xpc {

// The socket a service listens on: kSocketFolder + "/" + name + kSocketSuffix under the root
// folder. Fails when the path does not fit a Unix-domain socket address (107 bytes).
Result<std::filesystem::path> serviceSocketPath(std::string_view serviceName);

}  // namespace corvane::xpc
