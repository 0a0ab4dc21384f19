#pragma once

#include <memory>

#include "platform/base/Result.h"
#include "shared/HelperProxy.h"

namespace corvane::apps::detail {

// A proxy from `helper`, or an error when the environment has no helper tool.
inline Result<std::shared_ptr<HelperProtocol>> helperRemote(HelperProxySource* helper) {
    if (helper == nullptr) {
        return Error{"Helper", 0, "No helper tool"};
    }
    return helper->getRemote();
}

}  // namespace corvane::apps::detail
