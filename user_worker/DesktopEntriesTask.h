#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace corvane::user_worker {

// "desktop-entries": the request is the user's home folder, the reply the applications of the
// user's own folders (workspace::userDesktopEntries).
Result<std::string> listDesktopEntries(std::string_view request);

}  // namespace corvane::user_worker
