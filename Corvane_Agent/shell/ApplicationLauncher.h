#pragma once

#include <filesystem>
#include <optional>

#include "platform/base/Result.h"

// Starts applications the way the desktop's workspace does: an application folder
// ("<name>.app") holds its program at "Contents/MacOS/<name>".
namespace corvane {

// Thread-safe: calls may come from any thread and run on it.
class ApplicationLauncher {
  public:
    virtual ~ApplicationLauncher() = default;

    // Starts the program of the application folder `bundle` without arguments and does not wait
    // for it; none once it runs, else why it could not be started.
    virtual std::optional<Error> launchApplication(const std::filesystem::path& bundle) = 0;
};

// The program runs detached from the agent (process::spawnDetached): it outlives the agent, as an
// uninstaller that removes the agent must.
class DetachedApplicationLauncher : public ApplicationLauncher {
  public:
    std::optional<Error> launchApplication(const std::filesystem::path& bundle) override;

    // "<bundle>/Contents/MacOS/" + the folder's name without ".app".
    static std::filesystem::path programOf(const std::filesystem::path& bundle);
};

}  // namespace corvane
