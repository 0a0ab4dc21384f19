#include "platform/clipboard/ClipboardRequest.h"
#include "platform/workspace/UserDesktopEntries.h"
#include "user_worker/ClipboardTasks.h"
#include "user_worker/DesktopEntriesTask.h"
#include "user_worker/FileTasks.h"
#include "user_worker/SignalTask.h"
#include "user_worker/UserWorker.h"
#include "user_worker/XAuthorityTask.h"

namespace corvane::user_worker {

std::span<const TaskEntry> userTasks() {
    static constexpr TaskEntry kTasks[] = {
        {"signal", signalProcess},
        {"listing", folderListing},
        {"make-folder", makeFolder},
        {"remove", removeItem},
        {"empty-folder", emptyFolder},
        {"file-size", fileSize},
        {"append", appendToFile},
        {"item-kind", itemKind},
        {"check-source", checkSource},
        {"copy", copyItem},
        {"zip", zipItems},
        {"make-temp-folder", makeTempFolder},
        {"remove-archive", removeArchive},
        {"open-read", openForReading},
        {workspace::kUserDesktopEntriesTask, listDesktopEntries},
        {"x-authority", readXAuthority},
        {clipboard::kReadTask, readClipboard},
        {clipboard::kOwnTask, ownClipboard},
        {clipboard::kClearTask, clearClipboard},
    };
    return kTasks;
}

}  // namespace corvane::user_worker
