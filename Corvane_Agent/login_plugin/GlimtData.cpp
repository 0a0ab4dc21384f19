#include "Corvane_Agent/login_plugin/GlimtData.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane::login {

namespace fs = std::filesystem;

GlimtData::GlimtData(Collaborators collaborators) : c_(std::move(collaborators)) {}

void GlimtData::start() {
    if (fs::is_directory(c_.folderPath)) {
        LOG_INFO("[USERS] Folder already exists at " + c_.folderPath);
    } else if (const auto prepared = c_.writer->prepareFolder()) {
        LOG_INFO("[USERS] Folder created at " + c_.folderPath);
    } else {
        LOG_INFO("[USERS] Failed to create folder: " + prepared.error().description);
    }
    refreshServiceAccountPassword();
}

std::string GlimtData::profilePath() const {
    return (fs::path(c_.folderPath) / kProfileFileName).string();
}

std::optional<ProfileData> GlimtData::loadProfileData() {
    std::ifstream file(profilePath(), std::ios::binary);
    if (!file) {
        LOG_INFO("[USERS] Failed to load profile data: The file \"" +
                 std::string(kProfileFileName) + "\" couldn't be opened.");
        return std::nullopt;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>()};
    std::optional<std::vector<unsigned char>> plain;
    if (!c_.debugMode) {
        plain = EncryptionManager::shared().decrypt(bytes);
    }
    const auto& json = plain ? *plain : bytes;
    auto decoded =
        decodeProfile(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
    if (!decoded) {
        LOG_INFO("[USERS] Failed to load profile data: " + decoded.error().description);
        return std::nullopt;
    }
    return std::move(decoded).value();
}

ProfileData GlimtData::getProfileData(bool reload) {
    bool load = reload;
    if (!load) {
        std::lock_guard lock(mutex_);
        load = !cachedProfileData_;
    }
    std::optional<ProfileData> loaded;
    if (load) {
        loaded = loadProfileData();
    }
    std::lock_guard lock(mutex_);
    if (load) {
        cachedProfileData_ = std::move(loaded);
    }
    if (cachedProfileData_) {
        glimtCheckSum_ = cachedProfileData_->checksum;
        return *cachedProfileData_;
    }
    return defaultProfile();
}

std::optional<std::string> GlimtData::saveProfileData(const ProfileData& profile) {
    const std::string json = encodeProfile(profile);
    std::optional<std::vector<unsigned char>> cipher;
    if (!c_.debugMode) {
        cipher = EncryptionManager::shared().encrypt(json);
    }
    const auto written = c_.writer->writeProfile(
        cipher ? *cipher : std::vector<unsigned char>(json.begin(), json.end()));
    std::optional<std::string> failure;
    if (written) {
        LOG_INFO("[USERS] Profile data saved to " + profilePath());
    } else {
        LOG_INFO("[USERS] Failed to save profile data: " + written.error().description);
        failure = "Failed to save profile data: " + written.error().description;
    }
    getProfileData(false);
    return failure;
}

void GlimtData::setCachedProfileData(ProfileData profile) {
    std::lock_guard lock(mutex_);
    cachedProfileData_ = std::move(profile);
}

std::optional<std::vector<GeoFence>> GlimtData::getGeoFenceData() {
    const auto profile = getProfileData(false);
    if (profile.conditional) {
        return profile.conditional->geoFence;
    }
    LOG_INFO("[USERS] GEO Fence is not available.");
    return std::nullopt;
}

std::optional<std::vector<IPFence>> GlimtData::getIPFenceData() {
    const auto profile = getProfileData(false);
    if (profile.conditional) {
        return profile.conditional->ipFence;
    }
    return std::nullopt;
}

std::string GlimtData::glimtCheckSum() const {
    std::lock_guard lock(mutex_);
    return glimtCheckSum_;
}

void GlimtData::setGlimtCheckSum(std::string checksum) {
    std::lock_guard lock(mutex_);
    glimtCheckSum_ = std::move(checksum);
}

bool GlimtData::deviceComplianceEnabled() const {
    std::lock_guard lock(mutex_);
    return deviceComplianceEnabled_;
}

bool GlimtData::osLoginOperationInProgress() const {
    std::lock_guard lock(mutex_);
    return osLoginOperationInProgress_;
}

std::optional<bool> GlimtData::lastOperationEnable() const {
    std::lock_guard lock(mutex_);
    return lastOperationEnable_;
}

void GlimtData::setLastOperationEnable(std::optional<bool> enable) {
    std::lock_guard lock(mutex_);
    lastOperationEnable_ = enable;
}

bool GlimtData::beginOSLoginOperation(bool enable) {
    std::lock_guard lock(mutex_);
    if (osLoginOperationInProgress_ && lastOperationEnable_ == enable) {
        return false;
    }
    osLoginOperationInProgress_ = true;
    lastOperationEnable_ = enable;
    return true;
}

void GlimtData::endOSLoginOperation(std::optional<bool> direction) {
    std::lock_guard lock(mutex_);
    osLoginOperationInProgress_ = false;
    lastOperationEnable_ = direction;
}

void GlimtData::getServiceAccountPassword(
    std::function<void(std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    c_.neighbours->loadServiceAccountStatus(
        [self, completion = std::move(completion)](std::optional<std::string> status) {
            LOG_INFO("Service account state: " + status.value_or("nil"));
            if (!status || *status != "successwithsecuretoken") {
                self->setServiceAccountPassword(std::nullopt);
                completion(std::nullopt);
                return;
            }
            self->c_.neighbours->readServiceAccountPassword(
                [self, completion](std::optional<std::string> password) {
                    if (!password) {
                        LOG_INFO("Service account password not found");
                    }
                    self->setServiceAccountPassword(password);
                    completion(std::move(password));
                });
        });
}

void GlimtData::refreshServiceAccountPassword() {
    getServiceAccountPassword([self = shared_from_this()](std::optional<std::string> password) {
        if (password) {
            LOG_INFO("Service account password refreshed successfully");
        } else {
            LOG_INFO("Service account password not found");
        }
        self->setServiceAccountPassword(std::move(password));
    });
}

std::optional<std::string> GlimtData::serviceAccountPassword() const {
    if (c_.passwordCache.read) {
        return c_.passwordCache.read();
    }
    std::lock_guard lock(mutex_);
    return serviceAccountPassword_;
}

void GlimtData::setServiceAccountPassword(std::optional<std::string> password) {
    if (c_.passwordCache.write) {
        c_.passwordCache.write(std::move(password));
        return;
    }
    std::lock_guard lock(mutex_);
    serviceAccountPassword_ = std::move(password);
}

bool GlimtData::isSessionActive() {
    const std::string user = c_.neighbours->consoleUser();
    if (user.empty()) {
        LOG_INFO("No active user session.");
        return false;
    }
    LOG_INFO("Active user: " + user);
    return user != "loginwindow" && user != "root";
}

}  // namespace corvane::login
