#include "Corvane_Agent/password_rotation/LAPSService.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/MDMService.h"

namespace corvane::laps {

LAPSService::LAPSService(LAPSEnvironment environment)
    : environment_(std::move(environment)), config_(*this) {
    LOG_INFO("Initializing LAPSConfig");
}

std::string LAPSService::message() const {
    std::lock_guard lock(mutex_);
    return message_;
}

void LAPSService::setMessage(const std::string& message) {
    std::lock_guard lock(mutex_);
    message_ = message;
}

std::vector<std::string> LAPSService::deletedUserNames() const {
    std::lock_guard lock(mutex_);
    return deletedUserNames_;
}

std::vector<std::string> LAPSService::userNames() const {
    std::lock_guard lock(mutex_);
    return userNames_;
}

std::vector<std::string> LAPSService::userNamePWDFailed() const {
    std::lock_guard lock(mutex_);
    return userNamePWDFailed_;
}

void LAPSService::resetAckMessage() {
    LOG_INFO("Resetting acknowledgment message");
    std::lock_guard lock(mutex_);
    message_.clear();
    userNames_.clear();
    deletedUserNames_.clear();
    userNamePWDFailed_.clear();
}

LAPSUser LAPSService::snapshot(const LAPSUser& user) const {
    std::lock_guard lock(mutex_);
    return user;
}

void LAPSService::updateServerAboutChanges(LAPSStatusModel status, const std::string& lapsData,
                                           Completion completion) {
    const auto deviceId = environment_.settings(EncryptedSettingKey::deviceId);
    const auto customerId = environment_.settings(EncryptedSettingKey::custemerID);
    if (deviceId.empty() || customerId.empty()) {
        completion(false, LAPSConfig::kMissingIds);
        return;
    }
    environment_.post(MDMService::kDeviceServicesEndpoint,
                      lapsUpdateRequest(customerId, deviceId, status, lapsData),
                      "updateServerAboutChanges(status:lapsData:completion:)",
                      [completion = std::move(completion)](Result<std::string> reply) {
                          if (!reply) {
                              LOG_ERROR("update to server failed");
                              completion(false, "");
                              return;
                          }
                          LOG_INFO("update sent: " + *reply);
                          completion(true, *reply);
                      });
}

}  // namespace corvane::laps
