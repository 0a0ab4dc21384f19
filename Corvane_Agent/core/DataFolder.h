#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/base/Result.h"

// What lives in the data folder and with which modes. Nothing here is writable by other users:
// root runs the maintenance scripts and trusts the database and the login profile, so those are
// root-owned and writable only by root; the database is readable by root alone.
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

inline constexpr DataFolderEntry logs{"Logs", 0755, 0644, false};
inline constexpr DataFolderEntry remoteSupportLogs{"Logs/RemoteSupport", 0755, 0644, false};
inline constexpr DataFolderEntry database{"DataBase", 0700, 0600, false};
inline constexpr DataFolderEntry documents{"Documents", 0755, 0644, false};
inline constexpr DataFolderEntry files{"Files", 0755, 0644, false};
inline constexpr DataFolderEntry wallpapers{"wallpapers", 0755, 0644, false};
inline constexpr DataFolderEntry glimt{"Glimt", 0755, 0644, true};
inline constexpr DataFolderEntry launchhd{"components/launchhd", 0755, 0755, false};

inline constexpr std::string_view notFoundMessage = "Corvane Vorn directory not found.";

// The folder of `entry`, created when missing with the entry's mode, which is then set again.
// Without an existing data folder (unless the entry makes it) nothing is created and the error
// carries notFoundMessage.
Result<std::filesystem::path> ensure(const DataFolderEntry& entry);

}  // namespace dataFolder
}  // namespace corvane
