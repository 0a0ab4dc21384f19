// What a user can hand the app inventory: the child's reply of the user's applications (the agent
// reads it as outside data) and a desktop entry or metadata file's text. A reply that is taken
// holds only fields within their bounds and reads back the same once written again; an entry's
// name and a release's version never exceed their bound.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/workspace/DesktopEntryFile.h"
#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/WorkspaceLimits.h"

namespace {

using namespace corvane;
using namespace corvane::workspace;

void readReply(std::string_view bytes) {
    const auto list = readDesktopEntryList(bytes);
    if (!list) {
        return;
    }
    std::size_t listed = 0;
    for (const auto& application : *list) {
        fuzz::require(application.name.size() <= limits::kDesktopEntryNameMaxBytes,
                      "a name within its bound");
        fuzz::require(application.desktopId.ends_with(kDesktopEntrySuffix), "a desktop-file id");
        fuzz::require(!application.path.starts_with("/"), "a path inside the home");
        listed += listedBytes(application);
    }
    fuzz::require(listed <= limits::kApplicationListMaxBytes, "a list within its bound");
    fuzz::require(readDesktopEntryList(writeDesktopEntryList(*list)) == list,
                  "a taken reply reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::textOf(data, size);
    const auto repeated = fuzz::expandRepetition(bytes);
    if (repeated) {
        bytes = *repeated;
    }
    readReply(bytes);
    fuzz::require(readDesktopEntry(bytes).name.size() <= limits::kDesktopEntryNameMaxBytes,
                  "an entry's name within its bound");
    const auto version = firstReleaseVersion(bytes);
    fuzz::require(!version || version->size() <= limits::kDesktopEntryNameMaxBytes,
                  "a version within its bound");
    return 0;
}
