#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/FixedPaths.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/ServerReport.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityLimits.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallDmgScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/InstallDmg.sh";
constexpr std::string_view kUninstallAppScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/UninstallApp.sh";

constexpr std::string_view kDmgPermissionMessage =
    "Required Corvane agent permissions for DMG app installation is not enabled. Please enable "
    "\"Allow Disk access for DMG installations\" for macOS on Apple Platform Management under "
    "Account Settings and redeploy.";

using StringUtil::contains;

std::string describe(const std::optional<std::string>& message) {
    return message ? *message : "nil";
}

// The staging folder inside an existing data folder.
Result<fs::path> documentsFolder() {
    const auto dataFolder = Utility::dataFolderURL();
    std::error_code error;
    if (!dataFolder || !fs::is_directory(dataFolder->filePath(), error)) {
        return Error{"CorvaneDataFolder", 0, std::string(dataFolder::notFoundMessage)};
    }
    return dataFolder->filePath() / dataFolder::documents.relativePath;
}

// The path of a file address text, or the text itself when it is no file address.
std::string pathOfFileAddress(const std::string& text) {
    const auto url = Url::parse(text);
    return url && url->scheme() == "file" ? url->filePath().string() : text;
}

// The installer file, as the agent user may still set it, before root takes it over.
void restrictInstallerFile(const std::string& path) {
    ::chmod(path.c_str(), dataFolder::documents.fileMode);
}

// The disk-image script's output without the lines that only trace its work.
std::string withoutTraceLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = output.find('\n', start);
        lines.push_back(output.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    const auto kept = Utility::removeLinesContaining(lines, {"file ->", "Volume found :  : "});
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        joined += (i == 0 ? "" : "\n") + kept[i];
    }
    return joined;
}

// The bundle program that the agent's own update package replaces.
constexpr std::string_view kAgentProgram =
    "/Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";
// The text of an agent update that failed without a word from its installer.
constexpr std::string_view kAgentUpdateNotInstalled = "The agent update was not installed.";

// Whether installing the agent's own update ends this process: it runs the bundle program that
// the package replaces, and the installer is there to run. Anywhere else the agent outlives the
// install and can report what it gave.
bool installReplacesRunningAgent() {
    std::error_code error;
    const bool runsBundleProgram =
        fs::equivalent(paths::resolve(kAgentProgram), "/proc/self/exe", error) && !error;
    return runsBundleProgram && ::access(FixedPaths::installPkgScriptPath().c_str(), X_OK) == 0;
}

// Acknowledges the agent-update job through the channel its context names, then removes its
// in-progress row, so that a restarted agent does not install it again; `then` runs after both,
// whatever their outcome. A failure carries its text, blank output replaced by a sentence.
void answerAgentUpdate(const UtilityNeighbours& services,
                       const std::map<std::string, std::string>& dictData, bool success,
                       const std::optional<std::string>& failure, std::function<void()> then) {
    const auto entry = [&dictData](const char* key) {
        const auto found = dictData.find(key);
        return found == dictData.end() ? std::string() : found->second;
    };
    std::optional<std::string> message;
    if (!success) {
        message = std::string(StringUtil::trimmed(failure.value_or("")));
        if (message->empty()) {
            message = std::string(kAgentUpdateNotInstalled);
        }
    }
    auto removeRow = [remover = services.agentUpdateJobRemover, then = std::move(then)](bool) {
        if (!remover) {
            LOG_ERROR("No job queue to remove the agent-update job from");
            then();
            return;
        }
        remover->removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl([then](bool) { then(); });
    };
    if (!services.jobAcks) {
        LOG_ERROR("No job acknowledger for the agent-update job");
        removeRow(false);
    } else if (entry("jobAckTo") == "DRS") {
        services.jobAcks->scheduleJobAckToDeviceService(entry("rowId"), entry("jobId"), success,
                                                        message,
                                                        {{"appGuid", entry("appGuid")},
                                                         {"msgType", entry("ackMsgType")},
                                                         {"jobKind", entry("jobKind")}},
                                                        std::nullopt, std::move(removeRow));
    } else {
        services.jobAcks->scheduleJobAckToVornservice(entry("rowId"), entry("jobId"), success,
                                                      message, "INTERNALJOBACK",
                                                      std::move(removeRow));
    }
}

}  // namespace

void Utility::downloadDMGFileFromServer(const std::string& strFileURL, const std::string& appName,
                                        MessageCompletion completionHandler) {
    createDocumentsFolderInsideCorvaneFolder();
    const auto documents = documentsFolder();
    if (!documents) {
        completionHandler(documents.error().description);
        return;
    }
    const fs::path staging = *documents / appName;
    downloadFileFromServer(
        strFileURL, Url::fileURL(*documents), appName,
        [this, staging, completionHandler](std::optional<std::string> message) {
            if (message) {
                LOG_INFO("DownloadDMGFile Error: " + *message);
                completionHandler(std::move(message));
                return;
            }
            LOG_INFO("Successfully downloaded dmg.");
            InstallDMGUsingCommand(
                Url::fileURL(staging).absoluteString(),
                [completionHandler](std::optional<std::string> output) {
                    std::optional<std::string> result;
                    if (output) {
                        result = contains(*output, "Operation not permitted")
                                     ? std::string(kDmgPermissionMessage)
                                     : withoutTraceLines(*output);
                    }
                    LOG_INFO("InstallDMGUsingCommand ackMsg : " + describe(result));
                    completionHandler(std::move(result));
                });
        });
}

void Utility::InstallDMGUsingCommand(const std::string& filepath,
                                     MessageCompletion completionHandler) {
    const std::string file = pathOfFileAddress(filepath);
    restrictInstallerFile(file);
    detail::PrivilegedRun run{
        .name = "InstallDMGUsingCommand",
        .outputPrefix = "Output InstallDMGUsingCommand: ",
        .guard = detail::makeRootOwnedCommand(file),
        .arguments = {paths::resolve(kInstallDmgScript).string(), "-f", filepath},
        .timeout = utility_limits::kPrivilegedScriptTimeout,
    };
    detail::runPrivileged(
        envProgram_, neighbours().helper, std::move(run),
        [completionHandler](Result<std::string> outcome, std::optional<int> status) {
            if (!outcome) {
                completionHandler(outcome.error().description);
                return;
            }
            const std::string& output = outcome.value();
            const bool installed = contains(output, "ejected") &&
                                   !contains(output, "*.app: No such file or directory") &&
                                   !detail::programWasNotRun(status);
            completionHandler(installed ? std::nullopt : std::optional<std::string>(output));
        });
}

void Utility::downloadPKGFileFromServer(const std::string& strFileURL, const std::string& appName,
                                        const std::map<std::string, std::string>& dictData,
                                        MessageCompletion completionHandler) {
    createDocumentsFolderInsideCorvaneFolder();
    const bool agentUpdate = isAgentUpdatePackage(strFileURL);
    const UtilityNeighbours services = neighbours();
    // The agent's own update is answered here, once, whatever ends it; any other package is
    // answered by the caller from the completion.
    const auto finish = [services, dictData, agentUpdate,
                         completionHandler](std::optional<std::string> message) {
        if (!agentUpdate) {
            completionHandler(std::move(message));
            return;
        }
        answerAgentUpdate(services, dictData, !message, message,
                          [completionHandler, message] { completionHandler(message); });
    };
    const auto documents = documentsFolder();
    if (!documents) {
        LOG_INFO(documents.error().description);
        finish(documents.error().description);
        return;
    }
    const Url staging = Url::fileURL(*documents / appName);
    downloadFileFromServer(
        strFileURL, Url::fileURL(*documents), appName,
        [this, services, dictData, staging, agentUpdate, finish,
         completionHandler](std::optional<std::string> message) {
            if (message) {
                LOG_INFO("DownloadPKGFile Error: " + *message);
                finish(std::move(message));
                return;
            }
            LOG_INFO("Successfully downloaded pkg.");
            if (!agentUpdate || !installReplacesRunningAgent()) {
                // Where this agent outlives the install, it answers with what the install gave.
                handlePkgInstallUsingCommand(staging, finish);
                return;
            }
            // The installer replaces the agent itself, so the job is acknowledged and its row
            // removed before it runs; its outcome can no longer be reported.
            answerAgentUpdate(
                services, dictData, true, std::nullopt, [this, staging, completionHandler] {
                    handlePkgInstallUsingCommand(
                        staging, [completionHandler](std::optional<std::string> failure) {
                            if (failure) {
                                LOG_ERROR(
                                    "The agent update was acknowledged, but its "
                                    "installer failed: " +
                                    *failure);
                            }
                            completionHandler(std::move(failure));
                        });
                });
        });
}

bool Utility::isAgentUpdatePackage(std::string_view strFileURL) {
    return contains(strFileURL, "vornagent");
}

void Utility::handlePkgInstallUsingCommand(const Url& destinationFileUrl,
                                           MessageCompletion completionHandler) {
    installPKGUsingCommand(destinationFileUrl.filePath().string(),
                           [completionHandler](std::optional<std::string> message) {
                               LOG_INFO("InstallPKGUsingCommand ackMsg : " + describe(message));
                               completionHandler(std::move(message));
                           });
}

void Utility::installPKGUsingCommand(const std::string& filepath,
                                     MessageCompletion completionHandler) {
    LOG_INFO("installPKGUsingCommand filepath ->", filepath);
    restrictInstallerFile(filepath);
    detail::PrivilegedRun run{
        .name = "installPKGUsingCommand",
        .outputPrefix = "Output installPKGUsingCommand: ",
        .guard = detail::makeRootOwnedCommand(filepath),
        .arguments = {FixedPaths::installPkgScriptPath(), "-f", filepath},
        .timeout = utility_limits::kPrivilegedScriptTimeout,
    };
    detail::runPrivileged(
        envProgram_, neighbours().helper, std::move(run),
        [completionHandler](Result<std::string> outcome, std::optional<int> status) {
            if (!outcome) {
                completionHandler(outcome.error().description);
                return;
            }
            const std::string& output = outcome.value();
            const bool installed =
                contains(output, "successful") && !detail::programWasNotRun(status);
            completionHandler(installed ? std::nullopt : std::optional<std::string>(output));
        });
}

void Utility::uninstallAppUsingHelperTool(const std::string& appName,
                                          const std::string& appIdentifier,
                                          MessageCompletion completionHandler) {
    const UtilityNeighbours services = neighbours();
    auto uninstall = [this, services, appName, appIdentifier, completionHandler](
                         bool found, const std::string& token) {
        std::vector<std::string> arguments = {paths::resolve(kUninstallAppScript).string(), "-i",
                                              appIdentifier, "-n", appName};
        if (found && !token.empty()) {
            LOG_INFO("Found token for app " + appName + " | " + token);
            arguments.insert(arguments.end(), {"-t", token});
        }
        detail::PrivilegedRun run{
            .name = "uninstallApps",
            .outputPrefix = "Output uninstallApps : ",
            .guard = std::nullopt,
            .arguments = std::move(arguments),
            .timeout = utility_limits::kPrivilegedScriptTimeout,
        };
        detail::runPrivileged(
            envProgram_, services.helper, std::move(run),
            [completionHandler](Result<std::string> outcome, std::optional<int> status) {
                if (!outcome) {
                    completionHandler(outcome.error().description);
                    return;
                }
                const std::string& output = outcome.value();
                const bool failed =
                    !contains(output, "sucessfully uninstalled") &&
                    (contains(output, "Uninstallation failed") ||
                     contains(output, "UninstallApp.sh: No such file or directory") ||
                     contains(output, "UninstallApp.sh: Permission denied") ||
                     detail::programWasNotRun(status));
                completionHandler(failed ? std::optional<std::string>(output) : std::nullopt);
            });
    };
    if (!services.homebrew) {
        uninstall(false, {});
        return;
    }
    services.homebrew->getTokenFromAppName(
        appName, [uninstall](bool found, std::string token) { uninstall(found, token); });
}

void Utility::sendDmgInstallationAck(const std::string& rowId, const std::string& jobId,
                                     bool success, const std::optional<std::string>& ackMsg) {
    const std::string serverPath = getValue(EncryptedSettingKey::serverPath);
    const std::string deviceId = getValue(EncryptedSettingKey::deviceId);
    if (serverPath.empty() || deviceId.empty()) {
        return;
    }
    nlohmann::json report = {
        {"MsgType", "DMGJobAck"},
        {"DeviceId", deviceId},
        {"JobId", jobId},
        {"RowId", rowId},
        {"status", success ? "Acknowledged" : "Failed"},
    };
    report["ErrorMsg"] = success ? nlohmann::json("") : ackMsg ? nlohmann::json(*ackMsg) : nullptr;
    const auto url = detail::vornServiceURL(serverPath);
    if (!url) {
        return;
    }
    detail::postReport(neighbours().http, *url, detail::reportBody(report),
                       "DMG install ack response =", "DMG install ack response = nil");
}

}  // namespace corvane
