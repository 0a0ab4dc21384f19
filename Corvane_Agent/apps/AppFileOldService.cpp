#include "Corvane_Agent/apps/AppFileOldService.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/base/SharedInstance.h"

namespace corvane::apps {

namespace {

constexpr const char* kDeviceServiceChannel = "DRS";
constexpr const char* kAppStoreAck = "CorvaneAppStoreAck";
constexpr const char* kInstallFailure = "App Data is incorrect";
constexpr const char* kInternalJobAck = "INTERNALJOBACK";

std::optional<std::string> childText(const pugi::xml_node& parent, const char* name) {
    const auto child = parent.child(name);
    if (!child) {
        return std::nullopt;
    }
    return std::string(child.text().as_string());
}

// The address of a job: Base64 of UTF-8 text.
std::optional<std::string> decodedAddress(const std::optional<std::string>& encoded) {
    if (!encoded) {
        return std::nullopt;
    }
    const auto bytes = base64Decode(*encoded);
    if (!bytes || !isValidUtf8(std::span<const unsigned char>(*bytes))) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::string entry(const AppFileOldService::Descriptor& descriptor, const char* key) {
    const auto found = descriptor.find(key);
    return found == descriptor.end() ? std::string() : found->second;
}

}  // namespace

AppFileOldService::AppFileOldService(std::shared_ptr<AppInstallSteps> steps, DispatchQueue& queue)
    : steps_(std::move(steps)), queue_(queue) {}

std::shared_ptr<AppFileOldService> AppFileOldService::create(std::shared_ptr<AppInstallSteps> steps,
                                                             DispatchQueue& queue) {
    return std::shared_ptr<AppFileOldService>(new AppFileOldService(std::move(steps), queue));
}

namespace {
SharedInstance<AppFileOldService> sharedService("AppFileOldService::shared()");
}  // namespace

std::shared_ptr<AppFileOldService> AppFileOldService::shared() {
    return sharedService.get();
}

void AppFileOldService::setShared(std::shared_ptr<AppFileOldService> service) {
    sharedService.set(std::move(service));
}

void AppFileOldService::setProgressAcks(std::shared_ptr<JobProgressAcks> progressAcks) {
    std::lock_guard lock(mutex_);
    progressAcks_ = std::move(progressAcks);
}

std::shared_ptr<JobProgressAcks> AppFileOldService::progressAcks() const {
    std::lock_guard lock(mutex_);
    return progressAcks_;
}

void AppFileOldService::sendProgressAck(const std::string& jobID, const std::string& jobQueueID,
                                        const std::string& caller, const std::string& subject) {
    const auto acks = progressAcks();
    if (!acks) {
        LOG_INFO(caller + " Job Progress Acknowledgement failed" + subject + ": no job fetcher");
        return;
    }
    acks->sendJobInProgressAck(jobID, jobQueueID, [caller, subject](Result<std::string> reply) {
        if (reply) {
            LOG_INFO(caller + " Job Progress Acknowledged" + subject + ": " + reply.value());
        } else {
            LOG_INFO(caller + " Job Progress Acknowledgement failed" + subject + ": " +
                     reply.error().description);
        }
    });
}

void AppFileOldService::handleInstallAppJob(const std::string& jobId, const std::string& rowId,
                                            const pugi::xml_node& response, const std::string& type,
                                            std::function<void()> completion) {
    installAppJob(jobId, rowId, response, type,
                  [completion = std::move(completion)](bool) { completion(); });
}

bool AppFileOldService::isInstallType(const std::string& type) {
    return type == "MACOS_INSTALL_DMG" || type == "INSTALL_APPS_URL";
}

void AppFileOldService::installAppJob(const std::string& jobId, const std::string& rowId,
                                      const pugi::xml_node& response, const std::string& type,
                                      Finished completion) {
    if (!isInstallType(type)) {
        LOG_INFO("jobtype == " + type + " so no case matched");
        completion(false);
        return;
    }
    steps_->caffineateApp(rowId);
    const auto job = response.child("JobXmlData").child("Job");
    InstallSettings settings;
    settings.jobKind = childText(response, "JobKind").value_or("");
    if (job.child("RequestFrom")) {
        settings.ackMsgType = kAppStoreAck;
    }
    settings.appGuid = childText(job, "AppGuid");
    const auto appName = childText(job, "AppName");
    auto failData = [&](const char* line) {
        // Unusable data still ends the installation, so that the keep-awake stops and the job
        // does not wait for the queue's time-out.
        LOG_INFO(line);
        finishInstallation(jobId, rowId, std::string(kInstallFailure), settings,
                           std::move(completion));
    };
    const auto withLog = [](const char* line, Finished completion) {
        return [line, completion = std::move(completion)](bool installed) {
            LOG_INFO(line);
            completion(installed);
        };
    };

    if (type == "MACOS_INSTALL_DMG") {
        settings.jobAckTo = childText(job, "JobAckTo").value_or(kDeviceServiceChannel);
        const auto address = decodedAddress(childText(job, "S3Url"));
        if (!appName || !address) {
            failData("Failed to extract required data for DMG installation");
            return;
        }
        installDMG(
            {{"appName", *appName}, {"payloadData", *address}, {"jobId", jobId}, {"rowId", rowId}},
            settings, withLog("installDMG completed", std::move(completion)));
        return;
    }

    const auto appType = childText(job, "AppType");
    const auto address = decodedAddress(childText(job, "AppURL"));
    if (appType == "DMG") {
        if (!appName || !address) {
            failData("Failed to extract required data for DMG URL installation");
            return;
        }
        installDMG({{"appName", extractFileName(*appName, *appType)},
                    {"payloadData", *address},
                    {"jobId", jobId},
                    {"rowId", rowId}},
                   settings, withLog("install url DMG completed", std::move(completion)));
    } else if (appType == "PKG" && appName && address) {
        installPKGFromURL({{"appName", extractFileName(*appName, *appType)},
                           {"payloadData", *address},
                           {"jobId", jobId},
                           {"rowId", rowId}},
                          settings, withLog("install url pkg completed", std::move(completion)));
    } else {
        failData("Failed to extract required data for PKG installation or unsupported app type");
    }
}

std::optional<AppFileOldService::InstallTarget> AppFileOldService::startInstallation(
    const std::string& logPrefix, const Descriptor& descriptor, const InstallSettings& settings,
    Finished& completion) {
    InstallTarget target{entry(descriptor, "appName"), entry(descriptor, "payloadData"),
                         entry(descriptor, "jobId"), entry(descriptor, "rowId")};
    LOG_INFO(logPrefix + target.appName + " and url " + target.payloadData);
    if (target.appName.empty() || target.payloadData.empty()) {
        finishInstallation(target.jobId, target.rowId, std::string(kInstallFailure), settings,
                           std::move(completion));
        return std::nullopt;
    }
    return target;
}

AppInstallSteps::MessageCompletion AppFileOldService::finishOnResult(
    const InstallTarget& target, const InstallSettings& settings, Finished completion,
    bool acknowledge) {
    return [self = shared_from_this(), jobId = target.jobId, rowId = target.rowId, settings,
            completion = std::move(completion), acknowledge](std::optional<std::string> failure) {
        // The step's own text says what went wrong (a missing install script, the installer's
        // output, a failed download).
        self->finishInstallation(jobId, rowId, failure, settings, completion, acknowledge);
    };
}

void AppFileOldService::installDMG(const Descriptor& descriptor, const InstallSettings& settings,
                                   Finished completion) {
    const auto target =
        startInstallation("InstallDMG ->appname ", descriptor, settings, completion);
    if (target) {
        steps_->downloadDMGFileFromServer(target->payloadData, target->appName,
                                          finishOnResult(*target, settings, std::move(completion)));
    }
}

void AppFileOldService::installPKGFromURL(const Descriptor& descriptor,
                                          const InstallSettings& settings, Finished completion) {
    const auto target =
        startInstallation("InstallPKG ->appname ", descriptor, settings, completion);
    if (!target) {
        return;
    }
    const std::map<std::string, std::string> context = {
        {"jobId", target->jobId},
        {"rowId", target->rowId},
        {"appGuid", settings.appGuid.value_or("")},
        {"ackMsgType", settings.ackMsgType.value_or("")},
        {"jobKind", settings.jobKind},
        {"jobAckTo", settings.jobAckTo}};
    // The agent's own update is answered by the package step itself.
    const bool acknowledge = !Utility::isAgentUpdatePackage(target->payloadData);
    steps_->downloadPKGFileFromServer(
        target->payloadData, target->appName, context,
        finishOnResult(*target, settings, std::move(completion), acknowledge));
}

void AppFileOldService::finishInstallation(const std::string& jobId, const std::string& rowId,
                                           const std::optional<std::string>& failure,
                                           const InstallSettings& settings, Finished completion,
                                           bool acknowledge) {
    const bool success = !failure;
    if (steps_->transfers().removeLeavingEmpty(rowId)) {
        steps_->removeAppCaffeination();
    }
    if (!acknowledge) {
        completion(success);
        return;
    }
    const auto acks = steps_->jobAcks();
    if (!acks) {
        LOG_ERROR("No job acknowledger for the application job " + jobId);
        completion(success);
        return;
    }
    // A step that failed without a word still says the job failed.
    const std::optional<std::string> message =
        failure && failure->empty() ? std::optional<std::string>(kInstallFailure) : failure;
    auto handedOn = [completion = std::move(completion), success](bool) { completion(success); };
    if (settings.jobAckTo == kDeviceServiceChannel) {
        acks->scheduleJobAckToDeviceService(rowId, jobId, success, message,
                                            {{"appGuid", settings.appGuid.value_or("")},
                                             {"msgType", settings.ackMsgType.value_or("")},
                                             {"jobKind", settings.jobKind}},
                                            std::nullopt, std::move(handedOn));
    } else {
        acks->scheduleJobAckToVornservice(rowId, jobId, success, message, kInternalJobAck,
                                          std::move(handedOn));
    }
}

}  // namespace corvane::apps
