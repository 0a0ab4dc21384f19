#include <iostream>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "Corvane_Agent/jobs/JobServiceDetail.h"

namespace corvane {

using jobs::detail::childText;

void JobService::processDynamicJob(const pugi::xml_document& document) {
    const auto response = document.child("Response");
    const auto jobName = childText(response, "JobName");
    if (!jobName) {
        LOG_ERROR("in else of extracting JobID and JobQueueID and not a dynamic job too ");
        return;
    }
    if (!resolveXml<JobModel>(response)) {
        LOG_ERROR("Model conversion failed");
        return;
    }
    const auto job = response.child("JobXmlData").child("Job");
    if (!job) {
        LOG_INFO("Dynamic Job received incomplete");
        return;
    }
    const auto type = childText(job, "Type");
    if (!type) {
        if (const auto dJobId = childText(job, "DJobID")) {
            sendVornSettingAckForDynamicJob(false, "Job xml type missing", *dJobId);
        }
        LOG_ERROR("JobType is missing in Response>JobXmlData>Job>Type.");
        return;
    }
    LOG_INFO("====> Dynamic Job received for type: " + *type + " with name: " + *jobName);
    dispatchDynamic(document, *type);
}

void JobService::dispatchDynamic(const pugi::xml_document& document, const std::string& type) {
    const auto job = document.child("Response").child("JobXmlData").child("Job");
    auto& h = c_.handlers;
    if (type == "MACOS_USERS_VORN") {
        if (const auto dJobId = childText(job, "DJobID")) {
            h.makeUserManager()->getUserData(*dJobId);
        }
    } else if (type == "MACOS_MULTI_USERS_MODIFY") {
        dynamicMultiUsersModify(job);
    } else if (type == "CHANGEPASSWORD") {
        dynamicChangePassword(job);
    } else if (type == "SLEEP") {
        const auto dJobId = childText(job, "DJobID");
        if (!dJobId) {
            return;
        }
        // The handler answers: success only when the sleep can go ahead.
        h.deviceEvents->handleEvent("0", *dJobId, "", "sleep", true);
    } else if (type == "TEXT_MESSAGE") {
        const auto dJobId = childText(job, "DJobID");
        if (!dJobId) {
            return;
        }
        const auto message = resolveXml<jMailboxModel>(job);
        if (!message) {
            return;
        }
        LOG_INFO("Received TEXT_MESSAGE for Dynamic job");
        h.mailbox->handleMailboxMessageJob(*message);
        sendVornSettingAckForDynamicJob(true, std::nullopt, *dJobId);
    } else if (type == "ROTATE_PASSWORD_LAPSACCOUNT") {
        dynamicRotateLaps(job);
    } else if (type == "GET_LAPS_ACCOUNTS") {
        dynamicLapsAccounts(job);
    } else if (type == "MACOS_MANAGE_SECURE_TOKEN") {
        LOG_INFO("Secure Token Change triggered");
        if (const auto model = resolveXml<DjSecureTokenStatusModel>(job)) {
            h.makeUserManager()->handleChangeSecureTokenStatus(*model);
        }
    } else {
        LOG_INFO("no case matched");
    }
}

void JobService::dynamicMultiUsersModify(pugi::xml_node job) {
    const auto modifyUsers = childText(job, "ModifyUsers");
    if (!modifyUsers) {
        return;
    }
    std::cout << *modifyUsers << std::endl;
    nlohmann::json users;
    try {
        users = json_reader::parseOrThrow(*modifyUsers);
    } catch (const nlohmann::json::exception& e) {
        std::cout << "Failed to convert JSON string to JSON object: " << e.what() << std::endl;
        return;
    }
    if (!users.is_array()) {
        return;
    }
    for (const auto& entry : users) {
        if (!entry.is_object()) {
            return;
        }
        for (const auto& [key, value] : entry.items()) {
            if (!value.is_string()) {
                return;
            }
        }
    }
    std::cout << users.dump() << std::endl;

    std::string admins;
    std::string standards;
    for (const auto& entry : users) {
        if (!entry.contains("username") || !entry.contains("changedtype")) {
            continue;
        }
        const auto name = entry["username"].get<std::string>() + ",";
        (entry["changedtype"].get<std::string>() == "Administrator" ? admins : standards) += name;
    }
    // Read now: the document is gone by the time the change completes.
    const auto dJobId = childText(job, "DJobID");
    auto makeUserManager = c_.handlers.makeUserManager;
    makeUserManager()->changeUserTypeRunScriptCommand(
        standards, admins, [makeUserManager, dJobId](const std::optional<std::string>& message) {
            if (dJobId) {
                makeUserManager()->getUserData(*dJobId);
            }
            if (message) {
                LOG_INFO("MACOS_MULTI_USERS_MODIFY job deployed with message " + *message);
            }
        });
}

void JobService::dynamicChangePassword(pugi::xml_node job) {
    const auto dJobId = childText(job, "DJobID");
    if (!dJobId) {
        return;
    }
    const auto hint = childText(job, "PasswordHint").value_or("");
    const auto with = childText(job, "ChangePasswordWith").value_or("");
    const auto userName = childText(job, "UserName");
    const auto newPassword = childText(job, "NewPassword");
    auto& passwords = *c_.handlers.changeUserPassword;
    if (with == "Administrator") {
        const auto adminUserName = childText(job, "AdminUserName");
        const auto adminPassword = childText(job, "AdminPassword");
        if (!userName || !newPassword || !adminUserName || !adminPassword) {
            return;
        }
        PasswordChangeRequestModel request;
        request.fullName = userName;
        request.newPassword = newPassword;
        request.passwordHint = hint;
        request.changePasswordWith = "Administrator";
        request.adminUserName = adminUserName;
        request.adminPassword = adminPassword;
        request.dJobId = dJobId;
        passwords.processPasswordChangeRequest(request);
    } else if (with == "ServiceAccount") {
        if (!userName || !newPassword) {
            return;
        }
        PasswordChangeRequestModel request;
        request.fullName = userName;
        request.newPassword = newPassword;
        request.passwordHint = hint;
        request.dJobId = dJobId;
        passwords.handlePasswordChangeWithServiceAccount(request);
    } else {
        const auto password = childText(job, "Password");
        if (!userName || !password || !newPassword) {
            return;
        }
        passwords.changePasswordUsingHelperTool(*userName, *password, *newPassword, hint, "", "",
                                                *dJobId);
    }
}

void JobService::dynamicRotateLaps(pugi::xml_node job) {
    LOG_INFO("Rotate Password LAPS Account triggered");
    const auto dJobId = childText(job, "DJobID");
    const auto payload = childText(job, "Payload");
    if (!dJobId || !payload) {
        LOG_ERROR("DJobID or Payload not found in jobXml");
        sendVornSettingAckForDynamicJob(false, "DJobID or Payload not found", "");
        return;
    }
    auto service = c_.handlers.lapsService;
    service->setMessage("");
    c_.handlers.laps->handleLapRotatePassword(
        *payload, [this, service, dJobId = *dJobId](bool success, const std::string& message) {
            LOG_INFO(std::string("Rotate Password LAPS Account completed with success: ") +
                     (success ? "true" : "false") + ", message: " + message);
            const auto [ackSuccess, text] = service->passcodePolicyFailureMessage(
                service->message(), service->userNames(), {}, message, true,
                message == jobs::kPasswordsRotatedText);
            service->resetAckMessage();
            sendVornSettingAckForDynamicJob(ackSuccess, text, dJobId);
        });
}

void JobService::dynamicLapsAccounts(pugi::xml_node job) {
    LOG_INFO("Get LAPS Accounts triggered");
    const auto dJobId = childText(job, "DJobID");
    if (!dJobId) {
        return;
    }
    auto service = c_.handlers.lapsService;
    service->setMessage("");
    // The rows are read once they hold what the accounts have.
    service->applyPendingPasswords(
        [this, service, dJobId = *dJobId] { readLapsAccounts(service, dJobId); });
}

void JobService::readLapsAccounts(const std::shared_ptr<LAPSServiceJobs>& service,
                                  const std::string& dJobId) {
    c_.handlers.lapsHelper->getAllUsers([this, service,
                                         dJobId](Result<std::vector<LAPSUser>> users) {
        if (!users) {
            // A store that cannot be read must not be reported as one without accounts.
            LOG_ERROR("Error in fetching laps users: " + users.error().description);
            sendVornSettingAckForDynamicJob(false, users.error().description, dJobId);
            return;
        }
        service->configure(service->config(), std::move(users).value(), [this, service, dJobId] {
            service->checkAllLapsUsersExist([this, service, dJobId] {
                sendVornSettingAckForDynamicJob(true, service->message(), dJobId);
                service->resetAckMessage();
            });
        });
    });
}

void JobService::sendVornSettingAckForDynamicJob(bool success,
                                                 const std::optional<std::string>& ackMsg,
                                                 const std::string& dJobId) {
    LOG_INFO(std::string("Vorn Setting Ack for DynamicJob success ") +
             (success ? "true" : "false") + " and ackMsg " +
             StringUtil::optionalDescription(ackMsg));
    const auto deviceId = c_.settings(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        return;
    }
    c_.transport.post(
        jobs::kDeviceServicesEndPoint, jobs::buildDynamicAnswer(deviceId, dJobId, success, ackMsg),
        "sendVornSettingAckForDynamicJob(success:ackMsg:dJobId:)", [](Result<std::string> reply) {
            if (reply.ok()) {
                LOG_INFO("Ack: " + *reply);
            } else {
                LOG_ERROR("Error: " + reply.error().description);
            }
        });
}

}  // namespace corvane
