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

    // Temporary files, user-rights operations and the two root operations with a completion
    // (CustomFileManagerOperations.cpp). The completions run once, on a thread of the helper's
    // connection, or on the caller's thread before the call returns when nothing was sent.

    // The agent's own temporary folder, the data folder's "Staging": created with mode 0700 (and
    // made 0700 again if it was opened up); an error without a data folder or when it is not a
    // folder of this user's. A name in the shared /tmp could be taken first by any user.
    static Result<std::filesystem::path> temporaryDirectory();
    // The address of `fileName` in the temporary folder, after making sure a file is there: an
    // existing one is returned untouched, or first removed when `deleteIfExists`. Whether an
    // empty file could be created is not reported.
    static Url createTemporaryFile(const std::string& fileName, bool deleteIfExists);
    // Removes the item (a folder with its content); false without an address or on failure.
    static bool removeFile(const std::optional<Url>& fileURL);
    // Removes the folder with its content; a missing one is only logged.
    static void deleteDirectory(const std::string& path);
    // Sets the item's mode from octal text, never with write for group or others ("777" gives
    // 0755, "666" 0644). Text that is not octal changes nothing; failures are only logged.
    static void givePermissionToFileOrDir(const std::string& permission, const std::string& path);
    // As root through the helper: "sudo", "chmod", the mode (octal, write for group and others
    // dropped), the path. nullopt on success; otherwise the error's description, or chmod's
    // output when it failed. A relative path or a mode that is not octal is refused unsent.
    static void giveFilePermUsingCmdLineTool(
        const std::string& filePath, const std::string& permission,
        std::function<void(std::optional<std::string>)> completion,
        HelperProxySource& helper = HelperRemote::shared());
    // As root through the helper: "sudo", "mv", "-f", source, destination. nullopt on success;
    // the destination + " : No such file or directory found" when mv names a missing file; mv's
    // output when it failed otherwise. Relative paths are refused unsent.
    static void moveFileUsingCmdLineTool(const std::string& source, const std::string& destination,
                                         std::function<void(std::optional<std::string>)> completion,
                                         HelperProxySource& helper = HelperRemote::shared());
    // As root through the helper: moves the file at `source` to `destination`, root-owned and
    // mode 0644 before it has its name, and never over or through anything lying at that name (a
    // file or link planted there fails the placement). nullopt on success; otherwise the helper's
    // or the connection's error. Relative paths are refused unsent.
    static void placeFileUsingRoot(const std::string& source, const std::string& destination,
                                   std::function<void(std::optional<std::string>)> completion,
                                   HelperProxySource& helper = HelperRemote::shared());
    // As root through the helper: creates `fileName` in the maintenance-script folder with
    // `content`, root-owned and 0700, replacing whatever lay at that name. The completion gets the
    // file's path, or the helper's or connection's error. The text is never logged.
    static void placeScriptUsingRoot(const std::string& fileName, const std::string& content,
                                     std::function<void(Result<std::string>)> completion,
                                     HelperProxySource& helper = HelperRemote::shared());
    // Bytes free to unprivileged users on the volume of the working folder; none when unreadable.
    static std::optional<std::int64_t> freeDiskSpace();
    // The same for the volume that holds `folder`, measured at its nearest existing ancestor, so a
    // folder that is still to be created is measured where it will be.
    static std::optional<std::int64_t> freeDiskSpace(const std::filesystem::path& folder);
};

}  // namespace corvane
