#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace corvane::user_worker {

// "signal": sends the signal whose number is the request to the process whose pidfd was handed
// over, as the user, so that the kernel decides by the user's right. The reply is empty; the
// cause on failure is the kernel's.
Result<std::string> signalProcess(std::string_view request);

}  // namespace corvane::user_worker
