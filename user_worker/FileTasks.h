#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

// The file tasks of remote support, done as the console user: what the kernel lets that user do
// is what a viewer or the server gets. Requests and replies are NUL-separated fields
// (asuser::TaskFields.h); a failure's description is the system's cause, which the agent words.
namespace corvane::user_worker {

// "listing": [folder, "1" for the tree of "/" too]. Records of asuser::kListingRecordFields
// fields: section ("cwd", "entries-error", "entry", "root", "tree-error", "tree"), errno (0 when
// read), name, st_mode, st_size, mtime seconds, mtime nanoseconds, and "1"/"0" for may read, may
// write and may remove. A folder that cannot be enumerated gives its "-error" record; "tree"
// records are the items of "/". A folder of more than kListingMaxEntries items (WorkerLimits.h)
// fails the listing (E2BIG).
Result<std::string> folderListing(std::string_view request);
// "make-folder": [path] with the agent's folder mode; an existing item is an error.
Result<std::string> makeFolder(std::string_view request);
// "remove": [path], a folder with its content; links are removed, never followed.
Result<std::string> removeItem(std::string_view request);
// "empty-folder": [folder]: removes what is inside the folder, keeping the folder.
Result<std::string> emptyFolder(std::string_view request);
// "file-size": [path]: the size of the file there ("0" when there is none).
Result<std::string> fileSize(std::string_view request);
// "append": [path, bytes...]: appends to a regular file, creating it; anything else (a FIFO,
// a device, a link) is refused with "not a regular file". The reply is the size after.
Result<std::string> appendToFile(std::string_view request);
// "item-kind": [path]: "missing", "folder" or "other", links followed.
Result<std::string> itemKind(std::string_view request);
// "check-source": [path, counted bytes, bound]: download_sources::check; [resolved, bytes].
Result<std::string> checkSource(std::string_view request);
// "copy": [source, destination]: the source with its content, links copied as links.
Result<std::string> copyItem(std::string_view request);
// "zip": [archive, items...] (no item: no archive either): writeZipArchive; the reply is the
// progress fractions reported.
Result<std::string> zipItems(std::string_view request);
// "make-temp-folder": [base]: a fresh 0700 folder "corvane-upload-XXXXXX" in it; its path.
Result<std::string> makeTempFolder(std::string_view request);
// "remove-archive": [archive]: removes the archive and then its folder.
Result<std::string> removeArchive(std::string_view request);
// "open-read": [path]: the item's st_mode, st_size, mtime seconds and nanoseconds (links
// followed) and, for a regular file the user may read, its descriptor handed back (opened
// O_NONBLOCK); otherwise a fifth field says why it was not opened.
Result<std::string> openForReading(std::string_view request);

}  // namespace corvane::user_worker
