#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/url/Url.h"

namespace corvane {

// Attributes given to folders that createPath creates.
struct FileAttributes {
    std::optional<mode_t> posixPermissions;
};

// The agent's file and folder operations. No state; every operation may run on any thread, and
// failures are logged and swallowed unless an operation says otherwise.
class CustomFileManager {
  public:
    // Removes every entry of the folder (whatever its kind), logging "Deleted file: " + its path;
    // the folder stays. The first failure logs and ends the loop.
    static void deleteFilesInDirectory(const std::string& path);

    // Has the helper tool remove the file as root ("rm", "-f", the path). A missing file is only
    // logged, and no connection is made. Returns before the removal; its outcome is logged, the
    // "Output : " line on the main queue.
    static void deleteFileUsingRoot(const std::string& path,
                                    HelperProxySource& helper = HelperRemote::shared());

    // Creates the folder at the file address, and its missing parents when
    // `withIntermediateDirectories`; new folders get `attributes`, else mode 0755. An existing
    // folder counts as created only with `withIntermediateDirectories`. True when created.
    static bool createPath(const Url& url, bool withIntermediateDirectories,
                           const std::optional<FileAttributes>& attributes = std::nullopt);
};

}  // namespace corvane
