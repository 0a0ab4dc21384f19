#include "Corvane_Agent/apps/HomebrewAppManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <system_error>

#include "Corvane_Agent/apps/HelperAccess.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/FixedPaths.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/WriteAll.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "platform/process/DesktopUser.h"

namespace corvane::apps {

namespace {

constexpr const char* kAppleSiliconBrew = "/opt/homebrew/bin/brew";
constexpr const char* kAppleSiliconFolder = "/opt/homebrew";
constexpr const char* kOtherBrew = "/usr/local/bin/brew";
constexpr const char* kAskpassName = "temp_pw.sh";
// The script's folder is root's: the console user may pass through it to run the script, and
// neither list nor change it. The script is the user's, for sudo runs it as them.
constexpr mode_t kAskpassFolderMode = 0711;
constexpr mode_t kAskpassScriptMode = 0700;

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A password between single quotes for bash: a quote ends the quoted text, adds an escaped quote
// and starts a new quoted text.
std::string askpassScriptText(const std::string& password) {
    std::string quoted;
    for (const char c : password) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return "#!/bin/bash\necho '" + quoted + "'";
}

// A fresh folder for the script in the temporary folder, root's, with the folder's mode.
Result<std::filesystem::path> makePasswordFolder() {
    std::error_code ignored;
    const auto temporary = paths::resolve("/tmp");
    std::filesystem::create_directories(temporary, ignored);
    std::string pattern = (temporary / "corvane-askpass.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Error{"Homebrew", errno, errnoText(errno)};
    }
    const OwnedDescriptor folder(
        ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || ::fchmod(folder.get(), kAskpassFolderMode) != 0) {
        const int error = errno;
        ::rmdir(pattern.c_str());
        return Error{"Homebrew", error, errnoText(error)};
    }
    return std::filesystem::path(pattern);
}

// The script's folder, opened without following a link, and only while it is still root's and
// closed to others: all work in it goes through this descriptor.
Result<OwnedDescriptor> openPasswordFolder(const std::filesystem::path& path) {
    OwnedDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0) {
        const int error = errno;
        return Error{"Homebrew", error, path.string() + ": " + errnoText(error)};
    }
    if (status.st_uid != 0 || (status.st_mode & ALLPERMS) != kAskpassFolderMode) {
        return Error{"Homebrew", EPERM, path.string() + " is no longer the agent's own folder"};
    }
    return folder;
}

// Writes the script as `name` in `folder`, the user's, synced and closed (a file still open for
// writing cannot be run). 0, or the errno of the step that failed.
int writeScript(int folder, const char* name, const std::string& text, const process::RunAs& user) {
    const OwnedDescriptor file(::openat(
        folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kAskpassScriptMode));
    const bool written = file.get() >= 0 && writeAll(file.get(), text) &&
                         ::fchmod(file.get(), kAskpassScriptMode) == 0 &&
                         ::fchown(file.get(), user.uid, user.gid) == 0 && ::fsync(file.get()) == 0;
    return written ? 0 : errno;
}

}  // namespace

struct AppManager::HomebrewAppManager::RunStyle {
    bool quick = false;
    bool printlog = true;
    std::string failurePrefix() const {
        return quick ? "Failed to execute command quick: " : "Failed to execute command: ";
    }
};

BrewCommandLine BrewCommandLine::words(const std::string& command,
                                       const std::string& argumentWords) {
    BrewCommandLine line{command, argumentWords, splitWords(command), std::nullopt};
    for (auto& word : splitWords(argumentWords)) {
        line.arguments.push_back(std::move(word));
    }
    return line;
}

BrewCommandLine BrewCommandLine::withOperand(const std::string& command,
                                             const std::string& operand) {
    BrewCommandLine line{command, operand, splitWords(command), operand};
    if (!operand.empty()) {
        line.arguments.push_back(operand);
    }
    return line;
}

std::string AppManager::HomebrewAppManager::verb(Actions action) {
    switch (action) {
        case Actions::reInstall:
            return "reinstall";
        case Actions::Uninstall:
            return "uninstall";
        case Actions::Update:
            return "upgrade";
    }
    return "";
}

AppManager::HomebrewAppManager::HomebrewAppManager(AppsEnvironment environment)
    : environment_(std::move(environment)) {}

AppManager::HomebrewAppManager::~HomebrewAppManager() {
    LOG_INFO("Cleanup onDestroy");
    removePassword();
    std::lock_guard lock(mutex_);
    if (!passwordFolder_.empty()) {
        ::rmdir(passwordFolder_.c_str());
    }
}

std::filesystem::path AppManager::HomebrewAppManager::passwordPath() const {
    std::lock_guard lock(mutex_);
    return passwordPath_;
}

Result<process::RunAs> AppManager::HomebrewAppManager::consoleUserRun() const {
    const std::string user = environment_.consoleUser ? environment_.consoleUser() : "";
    std::vector<std::string> extra;
    if (const auto script = passwordPath(); !script.empty()) {
        extra.push_back("SUDO_ASKPASS=" + script.string());
    }
    return process::userWithOwnEnvironment(user, extra);
}

void AppManager::HomebrewAppManager::setPassword(const std::string& password) {
    std::filesystem::path folderPath;
    {
        std::lock_guard lock(mutex_);
        folderPath = passwordFolder_;
    }
    const auto fail = [this](const std::string& error) {
        removePassword();
        LOG_ERROR("Error: " + error);
    };
    const auto user = consoleUserRun();
    if (!user) {
        fail(user.error().description);
        return;
    }
    if (folderPath.empty()) {
        auto made = makePasswordFolder();
        if (!made) {
            fail(made.error().description);
            return;
        }
        folderPath = std::move(made).value();
        std::lock_guard lock(mutex_);
        passwordFolder_ = folderPath;
    }
    const auto folder = openPasswordFolder(folderPath);
    if (!folder) {
        fail(folder.error().description);
        return;
    }
    const int at = folder.value().get();
    // A fresh file replaces the old one in one rename, so a running brew never reads half of it.
    const std::string fresh = std::string(kAskpassName) + ".new";
    ::unlinkat(at, fresh.c_str(), 0);
    const int written = writeScript(at, fresh.c_str(), askpassScriptText(password), *user);
    if (written != 0 || ::renameat(at, fresh.c_str(), at, kAskpassName) != 0) {
        const int error = written != 0 ? written : errno;
        ::unlinkat(at, fresh.c_str(), 0);
        fail(errnoText(error));
        return;
    }
    const auto script = folderPath / kAskpassName;
    LOG_INFO("Script written to: " + script.string());
    // Running it once as the user shows that sudo will be able to.
    process::RunRequest trial;
    trial.arguments = {script.string()};
    trial.resolution = process::Resolution::likeEnv;
    trial.timeout = kQuickToolTimeout;
    trial.runAs = *user;
    const auto tried = environment_.runner->run(trial);
    if (!tried || tried->termination.status != 0 || tried->termination.bySignal) {
        fail(tried ? "The askpass script could not be run: " + tried->output
                   : tried.error().description);
        return;
    }
    std::lock_guard lock(mutex_);
    passwordPath_ = script;
}

void AppManager::HomebrewAppManager::removePassword() {
    std::lock_guard lock(mutex_);
    if (passwordPath_.empty()) {
        return;
    }
    const auto folder = openPasswordFolder(passwordFolder_);
    if (!folder) {
        // The script's path no longer leads to it: it is not handed to brew again.
        LOG_ERROR("Error: " + folder.error().description);
        passwordPath_.clear();
        return;
    }
    if (::unlinkat(folder.value().get(), kAskpassName, 0) != 0 && errno != ENOENT) {
        LOG_ERROR("Error: " + errnoText(errno));
        return;
    }
    passwordPath_.clear();
}

std::string AppManager::HomebrewAppManager::getPath(bool toChangeOwnership) const {
    const std::string appleSilicon = toChangeOwnership ? kAppleSiliconFolder : kAppleSiliconBrew;
    process::RunRequest query;
    query.arguments = {environment_.unamePath, "-m"};
    query.discardErrorOutput = true;
    query.timeout = kQuickToolTimeout;
    const auto ran = environment_.runner->run(query);
    if (!ran) {
        LOG_ERROR("Error detecting system architecture: " + ran.error().description);
        return kOtherBrew;
    }
    std::string answer = ran->output;
    const auto first = answer.find_first_not_of(" \t\r\n");
    const auto last = answer.find_last_not_of(" \t\r\n");
    answer = first == std::string::npos ? "" : answer.substr(first, last - first + 1);
    return answer == "arm64" ? appleSilicon : kOtherBrew;
}

void AppManager::HomebrewAppManager::isHomebrewInstalled(FlagCompletion completion) {
    const auto remote = detail::helperRemote(environment_.helper);
    if (!remote) {
        LOG_ERROR("Error : " + remote.error().description);
        completion(false);
        return;
    }
    (*remote)->executeScriptAt(
        {FixedPaths::installBrewScriptPath(), "check"},
        [completion = std::move(completion)](HelperScriptReply reply) {
            const auto output = textReplyResult(reply);
            if (!output) {
                LOG_ERROR("Error: " + output.error().description);
                completion(false);
                return;
            }
            if (output->find("Homebrew is not installed.") != std::string::npos ||
                output->find("No such file or directory") != std::string::npos) {
                LOG_INFO("Output : " + *output);
                completion(false);
                return;
            }
            completion(true);
        });
}

void AppManager::HomebrewAppManager::setupHomebrew(bool autoInstall, FlagCompletion completion) {
    isHomebrewInstalled([self = shared_from_this(), autoInstall,
                         completion = std::move(completion)](bool installed) {
        if (installed) {
            completion(true);
        } else if (autoInstall) {
            self->installHomebrew([completion](bool ready) {
                LOG_INFO(ready ? "Homebrew setup and ready to use." : "Homebrew setup failed.");
                completion(ready);
            });
        } else {
            LOG_INFO("Homebrew auto install is set to false but isInstalled is false");
            completion(false);
        }
    });
}

void AppManager::HomebrewAppManager::installHomebrew(FlagCompletion completion) {
    LOG_INFO("Installing Homebrew");
    const auto remote = detail::helperRemote(environment_.helper);
    if (!remote) {
        LOG_ERROR("Homebrew install Error : " + remote.error().description);
        completion(false);
        return;
    }
    (*remote)->executeScriptAt(
        {FixedPaths::installBrewScriptPath(), "setup", "-f", FixedPaths::homebrewPackageURL()},
        [self = shared_from_this(), completion = std::move(completion)](HelperScriptReply reply) {
            const auto output = textReplyResult(reply);
            if (!output) {
                LOG_ERROR("Homebrew install Error: " + output.error().description);
                completion(false);
                return;
            }
            LOG_INFO("Homebrew install Output : " + *output);
            // Off the helper connection's thread: an update may take minutes.
            DispatchQueue::global().async([self, completion] {
                self->updatebrew([completion](bool updated) {
                    LOG_INFO(updated ? "Homebrew update done"
                                     : "Homebrew update failed due to some reason");
                    completion(updated);
                });
            });
        });
}

process::RunRequest AppManager::HomebrewAppManager::brewRequest(std::vector<std::string> arguments,
                                                                process::RunAs user) const {
    process::RunRequest request;
    request.arguments = std::move(arguments);
    request.resolution = process::Resolution::likeEnv;
    request.timeout = environment_.brewCommandTimeout;
    request.runAs = std::move(user);
    return request;
}

void AppManager::HomebrewAppManager::updatebrew(FlagCompletion completion) {
    LOG_INFO("Updating homebrew");
    const auto user = consoleUserRun();
    if (!user) {
        LOG_ERROR("Homebrew update failed due to unexpected error");
        completion(false);
        return;
    }
    const auto request = brewRequest({"brew", "update"}, *user);
    const auto ran = environment_.runner->run(request);
    if (!ran || ran->timedOut) {
        LOG_ERROR("Homebrew update failed due to unexpected error");
        completion(false);
        return;
    }
    if (!isValidUtf8(ran->output)) {
        LOG_ERROR("Homebrew update failed due to unexpected output");
        completion(false);
        return;
    }
    LOG_INFO(ran->output);
    completion(ran->termination.status == 0 && !ran->termination.bySignal);
}

void AppManager::HomebrewAppManager::changeBrewOwnerShip() {
    LOG_INFO("Changing Brew Ownership");
    const std::string user = environment_.consoleUser ? environment_.consoleUser() : "";
    const auto remote = detail::helperRemote(environment_.helper);
    if (!remote) {
        LOG_INFO("Error : " + remote.error().description);
        return;
    }
    (*remote)->executeScriptAt(
        {"sudo", "chown", "-R", user, paths::resolve(getPath(true)).string()},
        [](HelperScriptReply reply) {
            LOG_INFO("Output : " + describeResult(textReplyResult(reply)));
        });
}

void AppManager::HomebrewAppManager::runBrewCommand(const BrewCommandLine& line, bool autoInstall,
                                                    Completion completion) {
    run(line, autoInstall, RunStyle{}, std::move(completion));
}

void AppManager::HomebrewAppManager::runBrewCommandQuick(const BrewCommandLine& line,
                                                         bool autoInstall, bool printlog,
                                                         Completion completion) {
    run(line, autoInstall, RunStyle{true, printlog}, std::move(completion));
}

void AppManager::HomebrewAppManager::run(const BrewCommandLine& line, bool autoInstall,
                                         const RunStyle& style, Completion completion) {
    if (!style.quick) {
        LOG_INFO("Run received: " + line.commandText + " " + line.argumentText +
                 ". Checking if homebrew available");
    }
    if (line.operand && line.operand->starts_with("-")) {
        LOG_ERROR("Refusing a brew argument that begins with \"-\"");
        completion(false, style.failurePrefix() + "an argument may not begin with \"-\"");
        return;
    }
    setupHomebrew(autoInstall, [self = shared_from_this(), line, style,
                                completion = std::move(completion)](bool ready) {
        if (!ready) {
            if (style.quick) {
                LOG_ERROR("Homebrew not found to execute command quick");
            } else {
                LOG_ERROR("Homebrew not found to execute command");
                LOG_INFO("runBrewCommand completion 0");
            }
            completion(false, std::string(kHomebrewNotFound));
            return;
        }
        // Brew may run for long: not on the helper connection's thread.
        DispatchQueue::global().async(
            [self, line, style, completion] { self->execute(line, style, completion); });
    });
}

void AppManager::HomebrewAppManager::execute(const BrewCommandLine& line, const RunStyle& style,
                                             Completion completion) {
    const std::string proceeding = "Homebrew is already available. Proceeding with operation" +
                                   std::string(style.quick ? " quick... " : "... ") +
                                   line.commandText + " " + line.argumentText;
    const std::string shown =
        "-c " + getPath(false) + " " + line.commandText + " " + line.argumentText;
    if (!style.quick) {
        LOG_INFO(proceeding);
        LOG_INFO("Running: " + shown);
    } else if (style.printlog) {
        LOG_INFO(proceeding + "Running quick: " + shown);
    }
    const auto user = consoleUserRun();
    if (!user) {
        completion(false, style.failurePrefix() + user.error().description);
        return;
    }
    std::vector<std::string> arguments = {"brew"};
    arguments.insert(arguments.end(), line.arguments.begin(), line.arguments.end());
    const auto request = brewRequest(std::move(arguments), *user);
    auto ran = environment_.runner->run(request);
    if (!ran) {
        completion(false, style.failurePrefix() + ran.error().description);
        return;
    }
    if (ran->timedOut) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(environment_.brewCommandTimeout);
        LOG_ERROR("brew " + line.commandText + " was ended after " +
                  std::to_string(seconds.count()) + " seconds");
        completion(false, style.failurePrefix() + "timed out after " +
                              std::to_string(seconds.count()) + " seconds");
        return;
    }
    if (!style.quick) {
        LOG_INFO("Triggering brew command " + line.commandText + " " + line.argumentText);
    }
    if (!isValidUtf8(ran->output)) {
        completion(false, style.failurePrefix() + "Empty output");
        return;
    }
    const bool success = ran->termination.status == 0 && !ran->termination.bySignal;
    if (!style.quick) {
        LOG_INFO("Action " + line.commandText + " completed with status " +
                 (success ? "true" : "false"));
    }
    // Result's operator-> is const: moving through it would copy the whole output.
    completion(success, std::move(ran.value().output));
}

}  // namespace corvane::apps
