#include "user_worker/DesktopEntriesTask.h"

#include "platform/workspace/UserDesktopEntries.h"

namespace corvane::user_worker {

Result<std::string> listDesktopEntries(std::string_view request) {
    return workspace::userDesktopEntries(request);
}

}  // namespace corvane::user_worker
