#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/apps/AppManager.h"
#include "Corvane_Agent/apps/AppModel.h"
#include "Corvane_Agent/apps/BrewCask.h"

// Homebrew for the agent: finding brew, making sure it is installed (as root, through the helper
// tool), running one brew command as the console user, the cask actions and lookups, and the
// cask inventory.
//
// Brew is started directly with an argument vector, never through a shell: tokens and names come
// from jobs and the managed configuration, so each one is handed to brew as one argument, and one
// that begins with "-" (it would be read as an option) is refused before anything starts. The
// logged "Running: -c ..." line is the command line a shell would have been given.
//
// The askpass script that hands a typed password to brew's sudo lives in a folder of its own,
// root's and mode 0711, so that the console user may run the script (it is theirs, mode 0700,
// for sudo runs it as them) but neither list nor swap the folder; every step in it works on the
// folder's descriptor, opened without following links and checked to be still root's. It is
// removed with its folder when the manager goes; a killed agent leaves it behind in the temporary
// folder.
//
// Create with std::make_shared: running operations keep their manager alive until they
// complete. One task uses a manager at a time; completions run on background threads unless a
// comment says otherwise.
namespace corvane::apps {

// One brew command: the texts a shell command line would have been made of, for the log, and
// the arguments brew is given.
struct BrewCommandLine {
    std::string commandText;
    std::string argumentText;
    std::vector<std::string> arguments;  // after brew itself
    // A token or name from outside; refused when it begins with "-".
    std::optional<std::string> operand;

    // `command` and `argumentWords` are the agent's own words, split at blanks.
    static BrewCommandLine words(const std::string& command, const std::string& argumentWords = "");
    // The agent's own words, then `operand` as one argument; the argument text is the operand.
    static BrewCommandLine withOperand(const std::string& command, const std::string& operand);
};

class AppManager::HomebrewAppManager
    : public std::enable_shared_from_this<AppManager::HomebrewAppManager> {
  public:
    enum class Actions { reInstall, Uninstall, Update };
    // "reinstall", "uninstall", "upgrade".
    static std::string verb(Actions action);

    using Completion = std::function<void(bool success, std::string output)>;
    using FlagCompletion = std::function<void(bool)>;

    // The output of a command that did not run because Homebrew is not there and could not be
    // installed.
    static constexpr std::string_view kHomebrewNotFound =
        "Failed to execute command: Homebrew not found";

    explicit HomebrewAppManager(AppsEnvironment environment);
    // Logs "Cleanup onDestroy" and removes the askpass script and its folder.
    ~HomebrewAppManager();
    HomebrewAppManager(const HomebrewAppManager&) = delete;
    HomebrewAppManager& operator=(const HomebrewAppManager&) = delete;

    // Writes the askpass script for `password`; on success passwordPath() names it. Runs on the
    // calling thread.
    void setPassword(const std::string& password);
    void removePassword();
    std::filesystem::path passwordPath() const;

    // "/opt/homebrew/bin/brew" when the processor query answers "arm64", else
    // "/usr/local/bin/brew"; with `toChangeOwnership` the first is "/opt/homebrew".
    std::string getPath(bool toChangeOwnership) const;

    void isHomebrewInstalled(FlagCompletion completion);
    void setupHomebrew(bool autoInstall, FlagCompletion completion);
    void installHomebrew(FlagCompletion completion);
    void updatebrew(FlagCompletion completion);
    // Gives the Homebrew folder to the console user; the outcome is only logged, on the main
    // queue.
    void changeBrewOwnerShip();

    // Completes once with (exit status 0, the combined output), or false with why it did not run.
    void runBrewCommand(const BrewCommandLine& line, bool autoInstall, Completion completion);
    void runBrewCommandQuick(const BrewCommandLine& line, bool autoInstall, bool printlog,
                             Completion completion);

    // The cask action, with up to kReinstallRetryLimit recovery passes for a reinstall that
    // trips over an application already on disk. Completes once. Callers start at 0.
    void appAction(Actions action, const std::string& token, int retryCount, Completion completion);
    // Deletes as root the application bundle that brew's message names, but only a ".app" folder
    // directly inside "/Applications" or the console user's "Applications" folder, reached
    // without symbolic links. True when the helper answered with output.
    void removeApp(const std::string& errorMessage, FlagCompletion completion);
    // Exactly one of the two is present.
    void getBrewInfo(
        const std::string& token,
        std::function<void(std::optional<std::string> error, std::optional<BrewCask> record)>
            completion);
    // (true, the bundle name of the cask's first "app" artifact), else (false, why).
    void getAppNameFromToken(const std::string& token, Completion completion);
    // (true, the first cask token a search for the name finds), else (false, why).
    void getTokenFromAppName(const std::string& appName, Completion completion);

    // The installed casks; with versions the completion runs on the main queue.
    void getInstalledApps(bool isVersionRequired,
                          std::function<void(std::vector<AppModel>)> completion);
    void fetchInstalledVersionForApps(std::vector<AppModel> apps,
                                      std::function<void(std::vector<AppModel>)> completion);
    void getHomebrewAppVersion(AppModel app,
                               std::function<void(std::optional<AppModel>)> completion);

  private:
    struct RunStyle;
    void run(const BrewCommandLine& line, bool autoInstall, const RunStyle& style,
             Completion completion);
    void execute(const BrewCommandLine& line, const RunStyle& style, Completion completion);
    void startRecovery(Actions action, const std::string& token, int retryCount,
                       const std::string& firstOutput, Completion completion);
    Result<process::RunAs> consoleUserRun() const;
    process::RunRequest brewRequest(std::vector<std::string> arguments, process::RunAs user) const;

    const AppsEnvironment environment_;

    mutable std::mutex mutex_;
    std::filesystem::path passwordPath_;    // guarded by mutex_; empty without a script
    std::filesystem::path passwordFolder_;  // guarded by mutex_; this manager's own folder
};

}  // namespace corvane::apps
