#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/base/Result.h"

// What lives in the data folder and with which modes. Nothing here is writable by other users:
// root runs the maintenance scripts and trusts the database and the login profile, so those are
// root-owned and writable only by root; the database, the logs and the staging folder are
// readable by root alone.
namespace corvane {

struct DataFolderEntry {
    std::string_view relativePath;  // inside the data folder
    mode_t folderMode;
    mode_t fileMode;  // of the files the agent writes into it
    // Made together with every missing folder above it, the data folder included; the other
    // entries are made only inside an existing data folder.
    bool createsDataFolder;
};

namespace dataFolder {

// The log files are root's alone: a line's time and size say what a remote viewer typed.
inline constexpr DataFolderEntry logs{"Logs", 0755, 0600, false};
inline constexpr DataFolderEntry remoteSupportLogs{"Logs/RemoteSupport", 0755, 0644, false};
inline constexpr DataFolderEntry database{"DataBase", 0700, 0600, false};
inline constexpr DataFolderEntry documents{"Documents", 0755, 0644, false};
inline constexpr DataFolderEntry files{"Files", 0755, 0644, false};
inline constexpr DataFolderEntry wallpapers{"wallpapers", 0755, 0644, false};
inline constexpr DataFolderEntry glimt{"Glimt", 0755, 0644, true};
inline constexpr DataFolderEntry launchhd{"components/launchhd", 0755, 0755, false};
// The agent's own scratch place (downloads before root places them, command output files, the
// log collection's copy and archive): a folder in the shared /tmp could be taken first by any
// user, this one only by root.
inline constexpr DataFolderEntry staging{"Staging", 0700, 0600, false};
inline constexpr DataFolderEntry logCollection{"Staging/LogCollection", 0700, 0600, false};

inline constexpr std::string_view notFoundMessage = "Corvane Vorn directory not found.";

// The folder of `entry`, created when missing with the entry's mode, which is then set again.
// Without an existing data folder (unless the entry makes it) nothing is created and the error
// carries notFoundMessage.
Result<std::filesystem::path> ensure(const DataFolderEntry& entry);

// The folder of a root-only `entry` (staging, logCollection) and every private folder above it
// inside the data folder: each made when missing with the entry's mode, and taken only when it is
// a real folder (no link) of this process's user, whose mode is then set again. Without an
// existing data folder nothing is made and the error carries notFoundMessage.
Result<std::filesystem::path> ensurePrivate(const DataFolderEntry& entry);

}  // namespace dataFolder
}  // namespace corvane
