#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "Corvane_Agent/jobs/JobServiceDetail.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "Corvane_Agent/jobs/VornSettingsHandler.h"

namespace corvane {

using jobs::detail::childText;
using jobs::detail::isBlank;
using jobs::detail::redactedXml;

namespace {

// An optional sign, then digits only.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::uint32_t> unsigned32(std::string_view text) {
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto at = text.find(' '); at != std::string::npos; at = text.find(' ', start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

const char* flagText(bool flag) {
    return flag ? "true" : "false";
}

// "jobKind" when the job has a Response/JobKind, else nothing.
JobParameters jobKindParameters(pugi::xml_node response) {
    JobParameters parameters;
    if (const auto jobKind = childText(response, "JobKind")) {
        parameters["jobKind"] = *jobKind;
    }
    return parameters;
}

// One outcome for both kinds of an install job's sub-jobs: `answer` runs once, after both reported,
// as a success only when both succeeded, else with the first failure to arrive. The two kinds end
// on their own threads.
SubJobsOutcome answerAfterBothKinds(
    std::function<void(bool success, const std::optional<std::string>& failure)> answer) {
    struct Join {
        std::mutex mutex;
        int pending = 2;
        std::optional<std::string> firstFailure;
    };
    auto join = std::make_shared<Join>();
    return [join, answer = std::move(answer)](bool success, const std::string& failure) {
        std::optional<std::string> firstFailure;
        {
            std::lock_guard lock(join->mutex);
            if (!success && !join->firstFailure) {
                join->firstFailure = failure;
            }
            if (--join->pending > 0) {
                return;
            }
            firstFailure = join->firstFailure;
        }
        answer(!firstFailure, firstFailure);
    };
}

}  // namespace

JobService::JobService(Collaborators collaborators)
    : c_(std::move(collaborators)), delayQueue_(DispatchQueue::serial(jobs::kDelayQueueLabel)) {}

void JobService::ack(const std::string& rowId, const std::string& jobId, bool success,
                     const std::optional<std::string>& ackMsg, const JobParameters& parameters) {
    c_.acks.scheduleJobAckToDeviceService(rowId, jobId, success, ackMsg, parameters);
}

void JobService::processStaticJob(const pugi::xml_document& document) {
    const auto response = document.child("Response");
    const auto jobId = childText(response, "JobID");
    const auto rowId = childText(response, "JobQueueID");
    if (!jobId || !rowId) {
        LOG_ERROR("JobID or JobQueueID is missing in response.");
        return;
    }
    const auto job = response.child("JobXmlData").child("Job");
    const auto jobModel = resolveXml<JobModel>(response);
    if (!jobModel) {
        LOG_INFO("Job received incomplete");
        return;
    }
    if (!job) {
        ack(*rowId, *jobId, false, "Job xml not found");
        LOG_ERROR("Job received incomplete");
        return;
    }
    const auto type = childText(job, "Type");
    if (!type) {
        ack(*rowId, *jobId, false, "Job xml type missing");
        LOG_ERROR("JobType is missing in Response>JobXmlData>Job>Type.");
        return;
    }
    LOG_INFO("====> Static Job received for type: " + *type);
    dispatchStatic(document, *type, *jobId, *rowId, *jobModel);
}

void JobService::dispatchStatic(const pugi::xml_document& document, const std::string& type,
                                const std::string& jobId, const std::string& rowId,
                                const JobModel& jobModel) {
    const auto response = document.child("Response");
    const auto job = response.child("JobXmlData").child("Job");
    auto& h = c_.handlers;

    if (type == "MacOS Vorn Settings") {
        const auto enabled = childText(job, "isPasswordEnabled");
        const auto taskBar = childText(job, "isEnabledForVornTaskBar");
        const auto remote = childText(job, "UnAttendedRemoteSupport");
        if (!enabled || !taskBar || !remote) {
            return;
        }
        VornSettingsHandler(c_.defaults, c_.notifications, c_.acks, h.remoteService)
            .macOSVornSettings(*enabled == "True", childText(job, "Password").value_or(""),
                               *taskBar == "True", *remote, jobId, rowId);
    } else if (type == "macOS User Creation") {
        const auto accountType = childText(job, "AccountType");
        const auto fullName = childText(job, "FullName");
        const auto password = childText(job, "Password");
        if (!accountType || !fullName || !password) {
            return;
        }
        h.userHandler->macOSUserCreation(*accountType, *fullName, *password,
                                         childText(job, "PasswordHint").value_or(""), jobId, rowId);
    } else if (type == "RunScript") {
        runScript(job, jobId, rowId);
    } else if (type == "MACOS_INSTALL_DMG" || type == "INSTALL_APPS_URL") {
        // The service acknowledges the job itself; its completion only marks the end.
        h.appFileOldService->handleInstallAppJob(jobId, rowId, response, type, [] {});
    } else if (type == "CORVANE_AGENT_LOGS") {
        const auto s3Path = childText(job, "S3Path");
        if (!s3Path) {
            return;
        }
        h.logCollection->logCollection(*s3Path, jobId, rowId);
    } else if (type == "MACOS_BRANDING") {
        h.branding->handleBrandingjob(document, jobId, rowId);
    } else if (type == "macOS User Modify") {
        userModify(job, jobId, rowId);
    } else if (type == "Multi Install" || type == "Install") {
        multiInstall(response, jobId, rowId, jobModel);
    } else if (type == "Uninstall App") {
        uninstallApps(response, type, jobId, rowId);
    } else if (type == "MACOS_CHANGE_PASSWORD_ACCOUNT") {
        changePassword(job, jobId, rowId);
    } else if (type == "Sleep" || type == "Shut Down" || type == "Reset") {
        static const std::map<std::string, std::array<const char*, 3>> kEvents = {
            {"Sleep", {"SleepAfter", "ImmediateSleep", "sleep"}},
            {"Shut Down", {"ShutDownAfter", "ImmediateShutDown", "shutdown"}},
            {"Reset", {"RebootAfter", "ImmediateReboot", "reboot"}},
        };
        const auto& [afterKey, immediateKey, event] = kEvents.at(type);
        const auto after = childText(job, afterKey);
        if (!after || !childText(job, immediateKey)) {
            return;
        }
        h.deviceEvents->handleEvent(*after, jobId, rowId, event, false);
    } else if (type == "TextMessage") {
        const auto name = childText(job, "Name");
        if (!name) {
            return;
        }
        const auto message = resolveXml<jMailboxModel>(job);
        if (!message) {
            return;
        }
        LOG_INFO("Received TextMessage for job `" + *name + "`");
        h.mailbox->handleMailboxMessageJob(*message);
        ack(rowId, jobId, true, std::nullopt);
    } else if (type == "ScheduleJit" || type == "JitResponse") {
        const auto request = resolveXml<JJITRequestModel>(job);
        if (!request) {
            return;
        }
        h.jit->invoke(*request, jobModel);
    } else if (type == "Attributes") {
        h.customProperties->getCustomProperties();
    } else if (type == "Delay") {
        delay(job, jobId, rowId);
    } else if (type == "OVERRIDE_USERCONFIGURED_FILEVAULTKEY") {
        filevaultOverride(response, job, jobId, rowId);
    } else if (type == "EnableUser" || type == "DeleteUser" || type == "AllowedUsers") {
        allowedUsers(document, job, jobId, rowId);
    } else if (type == "BREW_INSTALL" || type == "BREW_UPDATE" || type == "BREW_UNINSTALL") {
        brew(response, job, type, jobId, rowId);
    } else if (type == "CORVANE_LAPS") {
        laps(response, job, jobId, rowId);
    } else {
        unsupported(response, type, jobId, rowId);
    }
}

void JobService::runScript(pugi::xml_node job, const std::string& jobId, const std::string& rowId) {
    auto script = childText(job, "Script");
    if (!script) {
        return;
    }
    auto manager = c_.handlers.makeRunScriptJobs();
    if (const auto timeout = childText(job, "Timeout")) {
        if (const auto minutes = wholeNumber(*timeout)) {
            manager->setTimeout(*minutes);
        }
    }
    manager->runScript(unescapeAngleBrackets(*script), jobs::kRunScriptFolder, jobId, rowId);
}

void JobService::userModify(pugi::xml_node job, const std::string& jobId,
                            const std::string& rowId) {
    const auto names = childText(job, "UserNames").value_or("");
    if (isBlank(names)) {
        ack(rowId, jobId, false, "No userName recieved.");
        return;
    }
    const auto changeType = childText(job, "ChangeUserType");
    if (!changeType) {
        return;
    }
    const auto parts = splitAtSpaces(*changeType);
    if (parts.size() < 3) {
        ack(rowId, jobId, false, "Invalid ChangeUserType");
        return;
    }
    const bool toAdmin = parts[2] == "Administrator";
    auto completion = [this, jobId, rowId](const std::optional<std::string>& message) {
        ack(rowId, jobId, !message.has_value(), message);
    };
    c_.handlers.makeUserManager()->changeUserTypeRunScriptCommand(
        toAdmin ? "" : names, toAdmin ? names : "", std::move(completion));
}

void JobService::multiInstall(pugi::xml_node response, const std::string& jobId,
                              const std::string& rowId, const JobModel& jobModel) {
    std::vector<pugi::xml_node> subJobs;
    for (const auto subJob : response.child("SubJobList").children("SubJobXmlData")) {
        subJobs.push_back(subJob);
    }
    if (subJobs.empty()) {
        subJobs.push_back(response);
    }
    std::vector<JFileTransferModel> transfers;
    std::vector<AppFileOldServiceJobs::AppJob> appJobs;
    for (const auto subJob : subJobs) {
        auto kind = c_.handlers.appFileOldService->handleFileTransferJobs(subJob);
        if (kind.fileTransfer) {
            if (auto transfer = resolveXml<JFileTransferModel>(subJob)) {
                transfers.push_back(std::move(*transfer));
            }
        } else if (kind.appJob) {
            appJobs.push_back(std::move(*kind.appJob));
        } else {
            std::cout << "File not found" << std::endl;
        }
    }
    if (transfers.empty() && appJobs.empty()) {
        // Nothing would run and nothing else would answer: the job would hold the queue until
        // its time-out.
        ack(rowId, jobId, false, "No file transfer or application of this job could be read",
            jobKindParameters(response));
        return;
    }
    if (appJobs.empty()) {
        c_.handlers.makeFileTransferHandler(std::move(transfers), true)->execute(jobModel);
        return;
    }
    if (transfers.empty()) {
        c_.handlers.appFileOldService->handleAppJobs(std::move(appJobs), 0, jobId, rowId);
        return;
    }
    // Each kind would answer the job on its own: it gets one answer, once both ended.
    auto outcome =
        answerAfterBothKinds([this, jobId, rowId, parameters = jobKindParameters(response)](
                                 bool success, const std::optional<std::string>& failure) {
            ack(rowId, jobId, success, failure, parameters);
        });
    c_.handlers.makeFileTransferHandler(std::move(transfers), true)
        ->executeLeavingParent(jobModel, outcome);
    c_.handlers.appFileOldService->handleAppJobsLeavingParent(std::move(appJobs), outcome);
}

void JobService::uninstallApps(pugi::xml_node response, const std::string& type,
                               const std::string& jobId, const std::string& rowId) {
    std::vector<std::map<std::string, std::string>> apps;
    for (const auto subJob : response.child("SubJobList").children("SubJobXmlData")) {
        const auto subJobElement = subJob.child("JobXmlData").child("Job");
        const auto name = childText(subJobElement, "Name");
        const auto bundleId = childText(subJobElement, "BundleId");
        const auto subJobId = childText(subJob, "JobID");
        const auto subRowId = childText(subJob, "JobQueueID");
        if (name && bundleId && subJobId && subRowId) {
            apps.push_back({{"appName", *name},
                            {"bundleId", *bundleId},
                            {"jobID", *subJobId},
                            {"jobQueueID", *subRowId}});
        }
    }
    c_.handlers.appFileOldService->handleUninstallAppJobs(std::move(apps), jobId, rowId, type);
}

void JobService::changePassword(pugi::xml_node job, const std::string& jobId,
                                const std::string& rowId) {
    const auto hint = childText(job, "PasswordHint").value_or("");
    const auto with = childText(job, "ChangePasswordWith");
    const auto fullName = childText(job, "FullName");
    const auto newPassword = childText(job, "NewPassword");
    auto& passwords = *c_.handlers.changeUserPassword;
    if (with == "Administrator") {
        const auto adminUserName = childText(job, "AdminUserName");
        const auto adminPassword = childText(job, "AdminPassword");
        if (!fullName || !newPassword || !adminUserName || !adminPassword) {
            return;
        }
        PasswordChangeRequestModel request;
        request.fullName = fullName;
        request.newPassword = newPassword;
        request.passwordHint = hint;
        request.changePasswordWith = "Administrator";
        request.adminUserName = adminUserName;
        request.adminPassword = adminPassword;
        request.rowId = rowId;
        request.jobId = jobId;
        passwords.processPasswordChangeRequest(request);
    } else if (with == "ServiceAccount") {
        if (!fullName || !newPassword) {
            return;
        }
        PasswordChangeRequestModel request;
        request.fullName = fullName;
        request.newPassword = newPassword;
        request.passwordHint = hint;
        request.rowId = rowId;
        request.jobId = jobId;
        passwords.handlePasswordChangeWithServiceAccount(request);
    } else {
        const auto password = childText(job, "Password");
        if (!fullName || !password || !newPassword) {
            return;
        }
        passwords.changePasswordUsingHelperTool(*fullName, *password, *newPassword, hint, rowId,
                                                jobId, "");
    }
}

// The job keeps its row "InProgress" for the interval, so later jobs wait as they would behind a
// running job; but no thread waits, so the job queue's tick, time-out and stop still work.
void JobService::delay(pugi::xml_node job, const std::string& jobId, const std::string& rowId) {
    const auto interval = childText(job, "DelayInterval");
    if (!interval) {
        return;
    }
    const auto seconds = unsigned32(*interval);
    if (!seconds) {
        return;
    }
    if (*seconds == 0) {
        LOG_INFO("JobDelayed for 0");
        ack(rowId, jobId, true, std::nullopt);
        return;
    }
    const auto count = *seconds;
    delayQueue_->asyncAfter(c_.clock, std::chrono::seconds(count), [this, count, jobId, rowId] {
        // A job that timed out meanwhile was acknowledged as failed already.
        c_.acks.hasJobRow(rowId, jobId, [this, count, jobId, rowId](bool present) {
            if (!present) {
                LOG_INFO("Delay job " + jobId + " ended after its row was gone; not acknowledged");
                return;
            }
            LOG_INFO("JobDelayed for " + std::to_string(count));
            ack(rowId, jobId, true, std::nullopt);
        });
    });
}

void JobService::filevaultOverride(pugi::xml_node response, pugi::xml_node job,
                                   const std::string& jobId, const std::string& rowId) {
    const auto method = childText(job, "OverrideMethod");
    const auto jobKind = childText(response, "JobKind");
    if (!method || !jobKind) {
        return;
    }
    auto username = childText(job, "AccountUsername");
    auto password = childText(job, "AccountPassword");
    if (!username || !password) {
        username = "";
        password = "";
    }
    auto handler = c_.handlers.filevaultOverride;
    handler->setFileVaultObject(
        FilevaultRecoveryKeyOverrideModel{method, username, password, jobKind, jobId, rowId});
    handler->getFileVaultRecoveryKeyOverrideStatusFromKeychain(
        [handler](bool done) { handler->startOverrideUnlessDone(done); });
}

void JobService::allowedUsers(const pugi::xml_document& document, pugi::xml_node job,
                              const std::string& jobId, const std::string& rowId) {
    const auto action = childText(job, "Type");
    const auto userId = childText(job, "UserID");
    if (!action || !userId || !childText(job, "IsDynamic")) {
        LOG_ERROR("EnableUser/DeleteUser/AllowedUsers job is not valid xml: " +
                  redactedXml(document));
        return;
    }
    LOG_INFO("Received EnableUser/DeleteUser/AllowedUsers for job `" + redactedXml(job) + "`");
    // Answered with what came of the account change, never before it is known.
    c_.handlers.userHandler->handleAllowedUsersAction(
        *action, *userId, [this, jobId, rowId](const std::optional<std::string>& failure) {
            ack(rowId, jobId, !failure, failure);
        });
}

void JobService::brew(pugi::xml_node response, pugi::xml_node job, const std::string& type,
                      const std::string& jobId, const std::string& rowId) {
    const auto token = childText(job, "Token");
    if (!token) {
        return;
    }
    const auto model = resolveXml<jBrewModel>(job);
    if (!model) {
        return;
    }
    static const std::map<std::string, std::pair<const char*, const char*>> kTexts = {
        {"BREW_INSTALL", {"Brew install job received: ", "Sending Job Ack for Brew install Job "}},
        {"BREW_UPDATE", {"Brew update job received for ", "Sending Job Ack for Brew update Job "}},
        {"BREW_UNINSTALL",
         {"Brew uninstall job received for ", "Sending Job Ack for Brew uninstall Job "}},
    };
    const auto& [receivedText, sendingText] = kTexts.at(type);
    LOG_INFO(std::string(receivedText) + "`" + *token + "`");
    const JobParameters parameters = {
        {"msgType", childText(job, "RequestFrom") ? "CorvaneAppStoreAck" : ""},
        {"appGuid", childText(job, "AppGuid").value_or("")},
        {"jobKind", childText(response, "JobKind").value_or("")},
    };
    c_.handlers.brew->handleBrewAction(
        model->type, model->token, *model, rowId, jobId, parameters,
        [this, sending = std::string(sendingText), parameters, jobId, rowId](
            bool success, const std::string& message, const std::string& doneToken) {
            LOG_INFO(sending + doneToken + " " + flagText(success));
            ack(rowId, jobId, success, message, parameters);
        });
}

void JobService::laps(pugi::xml_node response, pugi::xml_node job, const std::string& jobId,
                      const std::string& rowId) {
    const auto model = resolveXml<JLAPSModel>(job, c_.clock);
    if (!model) {
        return;
    }
    LOG_INFO("LAPS job received for `" + model->name + "`");
    auto glimt = c_.handlers.glimtData;
    glimt->getServiceAccountState([glimt](const std::optional<std::string>& password) {
        if (password) {
            LOG_INFO("Service account password refreshed successfully");
        } else {
            LOG_INFO("Service account password not found");
        }
        glimt->setServiceAccountPassword(password);
    });
    const JobParameters parameters = jobKindParameters(response);
    auto service = c_.handlers.lapsService;
    c_.handlers.laps->applyLapsPolicy(*model, [this, service, name = model->name, parameters, jobId,
                                               rowId](bool success, const std::string& text) {
        const auto [ackSuccess, message] = service->passcodePolicyFailureMessage(
            text + service->message(), service->userNames(), service->userNamePWDFailed(),
            jobs::kLapsJobSuccessText, false, true);
        LOG_INFO("Sending Job Ack for LAPS job " + name + " " + flagText(success) +
                 " message: " + message);
        ack(rowId, jobId, ackSuccess, message, parameters);
        service->resetAckMessage();
    });
}

void JobService::unsupported(pugi::xml_node response, const std::string& type,
                             const std::string& jobId, const std::string& rowId) {
    LOG_INFO("jobtype == " + type + " so no case matched");
    // Without a readable version the answer still goes out, only without the version: an
    // unanswered job would hold the queue until its time-out.
    const auto version = c_.appVersion ? c_.appVersion() : std::nullopt;
    const std::string text = "Job is not supported by Corvane Agent";
    ack(rowId, jobId, false, version ? text + " " + *version : text, jobKindParameters(response));
}

}  // namespace corvane
