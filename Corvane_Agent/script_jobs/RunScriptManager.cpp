#include "Corvane_Agent/script_jobs/RunScriptManager.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PathComponent.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/CommandExecutionHelper.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "Corvane_Agent/server/HMACService.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

namespace limits = script_job_limits;

constexpr std::string_view kLineSeparator = "<br/>";
constexpr const char* kInvalidShell = "Invalid shell command: Invalid shell command";
constexpr const char* kSaveFailure = "Error saving script to file: ";
constexpr std::int64_t kTimedOut = CommandExecutionHelper::kTimedOutStatus;

// Minutes as seconds, held within the signed 64-bit range.
double secondsOf(std::int64_t minutes) {
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
    if (minutes > kLargest / 60) {
        return static_cast<double>(kLargest);
    }
    if (minutes < kSmallest / 60) {
        return static_cast<double>(kSmallest);
    }
    return static_cast<double>(minutes * 60);
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// The start of a run's output, at most the kept bound, cut before a character it would split.
std::string keptScriptOutput(const std::string& output) {
    if (output.size() <= limits::kMaxKeptScriptOutputBytes) {
        return output;
    }
    std::string kept = output.substr(0, limits::kMaxKeptScriptOutputBytes);
    kept.resize(kept.size() - utf8::incompleteTail(kept));
    return kept;
}

}  // namespace

ScriptJobServices::AckScheduler ScriptJobServices::acknowledgeThrough(JobAckHandler& handler) {
    return [&handler](const std::string& rowId, const std::string& jobId, bool success,
                      const std::optional<std::string>& message,
                      const std::optional<std::string>& remotePolling) {
        handler.scheduleJobAckToDeviceService(rowId, jobId, success, message, std::nullopt,
                                              remotePolling);
    };
}

ScriptJobServices ScriptJobServices::agentServices(RunScriptTagActions tagActions) {
    ScriptJobServices services;
    services.helper = &HelperRemote::shared();
    services.scheduleJobAck = acknowledgeThrough(JobAckHandler::shared());
    services.isShellAvailable = [] { return Utility::isExecutableCommand("/usr/bin/env"); };
    services.scriptTimeoutPreference = [] {
        return UserDefaultsUtil::getInt(kScriptTimeoutKey, std::nullopt);
    };
    services.deleteFileUsingRoot = [](const std::string& path) {
        CustomFileManager::deleteFileUsingRoot(path);
    };
    // What the caller left empty and the agent already has.
    if (!tagActions.hmacEnable) {
        tagActions.hmacEnable = [](bool shouldStart) { HMACService::shared().enable(shouldStart); };
    }
    if (!tagActions.hmacDisable) {
        tagActions.hmacDisable = [] { HMACService::shared().disable(); };
    }
    if (!tagActions.hmacStart) {
        tagActions.hmacStart = [] { HMACService::shared().start(); };
    }
    if (!tagActions.hmacStop) {
        tagActions.hmacStop = [] { HMACService::shared().stop(); };
    }
    if (!tagActions.handleClearDBAndMoveJobsToError) {
        tagActions.handleClearDBAndMoveJobsToError = [] {
            JobManager::shared().handleClearDBAndMoveJobsToError();
        };
    }
    if (!tagActions.showUSBModeNotification) {
        tagActions.showUSBModeNotification = [](const std::string& type) {
            Utility::shared().showUSBModeNotification(type);
        };
    }
    if (!tagActions.longPoll) {
        tagActions.longPoll = Utility::shared().neighbours().longPoll;
    }
    services.tags = std::make_shared<RunScriptTagProcessor>(std::move(tagActions));
    return services;
}

std::shared_ptr<RunScriptManager> RunScriptManager::create(ScriptJobServices services) {
    return std::shared_ptr<RunScriptManager>(new RunScriptManager(std::move(services)));
}

RunScriptJobsFactory RunScriptManager::factory(ScriptJobServices services) {
    return [services = std::move(services)]() -> std::shared_ptr<RunScriptJobs> {
        return create(services);
    };
}

std::shared_ptr<RunScriptStarter> RunScriptManager::starter(ScriptJobServices services) {
    return std::make_shared<Starter>(std::move(services));
}

void RunScriptManager::Starter::multilineRunScriptUsingAsyncCommand(
    const std::string& filepath, const std::optional<std::string>& remotePolling,
    const std::string& rowId, const std::string& jobId) {
    create(services_)->multilineRunScriptUsingAsyncCommand(filepath, remotePolling, rowId, jobId);
}

RunScriptManager::RunScriptManager(ScriptJobServices services) : services_(std::move(services)) {
    LOG_INFO("RunScriptManager initialized");
}

void RunScriptManager::setTimeout(std::int64_t minutes) {
    timeout_ = minutes;
}

RunScriptManager::SplitText RunScriptManager::splitJobText(const std::string& script) {
    SplitText split;
    std::size_t from = 0;
    while (true) {
        const auto at = script.find(kLineSeparator, from);
        std::string line = script.substr(from, at == std::string::npos ? at : at - from);
        (line.find(kTagMarker) != std::string::npos ? split.tagLines : split.scriptLines)
            .push_back(std::move(line));
        if (at == std::string::npos) {
            return split;
        }
        from = at + kLineSeparator.size();
    }
}

void RunScriptManager::runScript(const std::string& script, const std::string& /*folderPath*/,
                                 const std::optional<std::string>& jobId,
                                 const std::optional<std::string>& rowId) {
    const SplitText split = splitJobText(script);
    std::optional<std::string> remotePolling;
    if (!split.tagLines.empty()) {
        if (services_.tags) {
            services_.tags->processCorvaneTags(split.tagLines, remotePolling);
        } else {
            LOG_ERROR("The run-script tags are not available");
        }
    }
    if (split.scriptLines.empty()) {
        if (jobId && rowId && services_.scheduleJobAck) {
            services_.scheduleJobAck(*rowId, *jobId, true, std::nullopt, remotePolling);
        }
        return;
    }
    std::string content;
    for (std::size_t index = 0; index < split.scriptLines.size(); ++index) {
        if (index > 0) {
            content += '\n';
        }
        content += split.scriptLines[index];
    }
    std::string runName;
    if (jobId) {
        runName = *jobId;
    } else {
        // Whole seconds and their fraction apart, so that a fraction such as .25 stays exact.
        const auto sinceEpoch = services_.clock->now().time_since_epoch();
        const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        const double seconds = static_cast<double>(whole.count()) +
                               std::chrono::duration<double>(sinceEpoch - whole).count();
        runName = "appstore_script_" + CommandExecutionHelper::formatSeconds(seconds);
    }
    prepareScriptFile(
        content, runName,
        [self = shared_from_this(), remotePolling, rowId, jobId](Result<std::string> placed) {
            if (!placed) {
                self->acknowledgeFailure(rowId, jobId, kSaveFailure + placed.error().description);
                return;
            }
            self->multilineRunScriptUsingAsyncCommand(placed.value(), remotePolling, rowId, jobId);
        });
}

void RunScriptManager::prepareScriptFile(const std::string& scriptContent,
                                         const std::string& runName,
                                         std::function<void(Result<std::string>)> completion) {
    LOG_INFO("Script content to execute: ", std::to_string(scriptContent.size()) +
                                                " bytes, SHA-256 " +
                                                HMACService::sha256Hex(scriptContent));
    const auto done = [completion = std::move(completion)](Result<std::string> placed) {
        if (placed) {
            LOG_INFO("Script content saved to file successfully.");
        } else {
            LOG_INFO(kSaveFailure + placed.error().description);
        }
        completion(std::move(placed));
    };
    if (!isSinglePathComponent(runName)) {
        done(Error{"RunScriptManager", 0, invalidNameMessage(runName)});
        return;
    }
    if (services_.helper == nullptr) {
        done(Error{"RunScriptManager", 0, "No helper tool is available."});
        return;
    }
    CustomFileManager::placeScriptUsingRoot("Custom_Script_" + runName + ".sh", scriptContent, done,
                                            *services_.helper);
}

void RunScriptManager::multilineRunScriptUsingAsyncCommand(
    const std::string& filepath, const std::optional<std::string>& remotePolling,
    const std::string& rowId, const std::string& jobId) {
    multilineRunScriptUsingAsyncCommand(filepath, remotePolling,
                                        rowId.empty() ? std::nullopt : std::optional(rowId),
                                        jobId.empty() ? std::nullopt : std::optional(jobId));
}

void RunScriptManager::multilineRunScriptUsingAsyncCommand(
    const std::string& filepath, const std::optional<std::string>& remotePolling,
    const std::optional<std::string>& rowId, const std::optional<std::string>& jobId) {
    LOG_INFO("Starting for file: " + filepath);
    const auto removeFile = [deleteFile = services_.deleteFileUsingRoot, filepath] {
        if (!fileExists(filepath)) {
            return;
        }
        if (deleteFile) {
            deleteFile(filepath);
            LOG_INFO("Deleted runScript file at: " + filepath);
        } else {
            LOG_ERROR("Error deleting runScript file: no root removal for " + filepath);
        }
    };
    if (!services_.isShellAvailable || !services_.isShellAvailable()) {
        acknowledgeFailure(rowId, jobId, kInvalidShell);
        LOG_WARN(kInvalidShell);
        removeFile();
        return;
    }
    if (services_.helper == nullptr) {
        acknowledgeFailure(rowId, jobId, "=====Runscript Error===== No helper tool is available.");
        removeFile();
        return;
    }
    auto runner = CommandExecutionHelper::create(*services_.clock, *services_.helper);
    runner->timeout = secondsOf(effectiveTimeoutMinutes(true));
    runner->completion = [self = shared_from_this(), filepath, remotePolling, rowId, jobId,
                          removeFile](const std::string& fullOutput, bool success,
                                      std::int64_t status) {
        const std::string output = keptScriptOutput(fullOutput);
        LOG_INFO(std::string("completed \u2013 success: ") + (success ? "true" : "false") +
                 ", exitCode: " + std::to_string(status) + "," + " output: " + output);
        const std::string message = self->formatScriptOutput(output, status);
        self->sendRunScriptAck(rowId, jobId, success, message, remotePolling);
        removeFile();
    };
    runner->run({"sh", filepath});
}

std::int64_t RunScriptManager::effectiveTimeoutMinutes(bool log) const {
    if (timeout_ != 0) {
        if (log) {
            LOG_INFO("Settings timeout to " + std::to_string(timeout_) + " minutes");
        }
        return timeout_;
    }
    if (services_.scriptTimeoutPreference) {
        if (const auto minutes = services_.scriptTimeoutPreference()) {
            if (log) {
                LOG_INFO("Settings script timeout to " + std::to_string(*minutes) + " minutes");
            }
            return *minutes;
        }
    }
    if (log) {
        LOG_INFO("No timeout set, so taking default timeout");
    }
    return limits::kDefaultScriptTimeoutMinutes;
}

std::string RunScriptManager::formatScriptOutput(const std::string& output,
                                                 std::int64_t status) const {
    const std::string text = StringUtil::replaceLaunchHdScriptPaths(keptScriptOutput(output));
    const std::string sentence = "Process terminated due to exceeding the " +
                                 std::to_string(effectiveTimeoutMinutes(false)) +
                                 "-minute timeout.";
    if (text.empty()) {
        return status == kTimedOut ? "=====Runscript Warning===== \n" + sentence
                                   : "=====Script Executed with No Output===== ";
    }
    if (status == kTimedOut) {
        const bool repetitive = StringUtil::isRepetitiveOutput(
            text, limits::kRepetitiveShareThreshold, limits::kRepetitiveSimilarityThreshold);
        return (repetitive ? "=====Runscript Output===== " : "=====Runscript Warning===== ") +
               text + "\n" + sentence;
    }
    return (status == 0 ? "=====Runscript Output===== " : "=====Runscript Error===== ") + text;
}

void RunScriptManager::sendRunScriptAck(const std::optional<std::string>& rowId,
                                        const std::optional<std::string>& jobId, bool success,
                                        const std::string& message,
                                        const std::optional<std::string>& remotePolling) const {
    if (!jobId || !rowId) {
        return;
    }
    if (!services_.scheduleJobAck) {
        LOG_ERROR("No job acknowledgement for job " + *jobId);
        return;
    }
    services_.scheduleJobAck(*rowId, *jobId, success, message,
                             success ? remotePolling : std::nullopt);
}

void RunScriptManager::acknowledgeFailure(const std::optional<std::string>& rowId,
                                          const std::optional<std::string>& jobId,
                                          const std::string& message) const {
    if (!jobId || !rowId) {
        LOG_ERROR(message);
        return;
    }
    if (!services_.scheduleJobAck) {
        LOG_ERROR("No job acknowledgement for job " + *jobId + ": " + message);
        return;
    }
    services_.scheduleJobAck(*rowId, *jobId, false, message, std::nullopt);
}

}  // namespace corvane
