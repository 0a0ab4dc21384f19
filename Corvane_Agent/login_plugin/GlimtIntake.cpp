#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "Corvane_Agent/login_plugin/SectionValues.h"

// The intake of the managed login section: server address, branding, users and device-name
// settings and the allowed users. Conditional access lies in GlimtConditionalIntake.cpp.
namespace corvane::login {

namespace {

constexpr const char* kDefaultLoginScreenMsg = "Corvane OSLogin is configured on this device";
constexpr const char* kDefaultIdpButtonName = "Add Zentrid User";
constexpr const char* kBrandingFolder = "Branding";

std::string namesText(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t index = 0; index < names.size(); ++index) {
        text += (index == 0 ? "\"" : ", \"") + names[index] + "\"";
    }
    return text + "]";
}

// The image's name from its details; none (logged) when the image is off or unnamed.
struct ImageDetailsKeys {
    const char* enableKey;
    const char* detailsKey;
    const char* parsingError;
    const char* dataLine;
    const char* jsonError;
    const char* detailsLine;
    const char* nameError;
};

constexpr ImageDetailsKeys kLogoKeys{"EnableLogo",
                                     "LogoFileDetails",
                                     "[BRANDING] Parsing Error LogoFileDetails",
                                     "[BRANDING] Parsing LogoFileDetails data: ",
                                     "[BRANDING] Failed to parse LogoFileDetails JSON string: ",
                                     "[BRANDING] Parsing logoDetails: ",
                                     "[BRANDING] Parsing Error LogoFileDetails"};
constexpr ImageDetailsKeys kLockScreenKeys{
    "EnableWallpaper",
    "LockScreenFileDetails",
    "[BRANDING] Parsing Error LockScreenFileDetails",
    "[BRANDING] Parsing WallpaperImageData data: ",
    "[BRANDING] Failed to parse LockScreenFileDetails JSON string: ",
    "[BRANDING] Parsing lockScreenDetails: ",
    "[BRANDING] Parsing Error wallpaperName"};

std::string imageName(const PlistDictionary& section, const ImageDetailsKeys& keys) {
    const auto enabled = textValue(section, keys.enableKey);
    const auto details = textValue(section, keys.detailsKey);
    if (section.empty() || !enabled || !details || *enabled != "true") {
        LOG_INFO(keys.parsingError);
        return "";
    }
    // The details come from the server's profile: the log gets their shape, not their content.
    LOG_INFO(keys.dataLine + std::to_string(details->size()) + " bytes");
    nlohmann::json object;
    try {
        object = json_reader::parseOrThrow(*details);
    } catch (const nlohmann::json::exception& error) {
        LOG_INFO(keys.jsonError + std::string(error.what()));
        return "";
    }
    if (!object.is_object()) {
        return "";
    }
    LOG_INFO(keys.detailsLine + json_reader::describe(object, details->size()));
    const auto name = object.find("Name");
    if (name == object.end() || !name->is_string()) {
        LOG_INFO(keys.nameError);
        return "";
    }
    return name->get<std::string>();
}

}  // namespace

void GlimtData::updateGlobalInfo(const std::string& serverURL) {
    ProfileData start;
    if (!serverURL.empty()) {
        start = getProfileData(true);
    } else {
        start = defaultProfile();
        start.clearIDPRecord = false;
    }
    LOG_INFO("[USERS] Global data updated: ServerURL: " + serverURL);
    ProfileData profile = start;
    profile.serverURL = serverURL;
    profile.usersConfig = UsersAndHostConfigData{};
    profile.usersConfig->bindWithUsers = false;
    setCachedProfileData(profile);
    saveProfileData(profile);
}

void GlimtData::parseBrandingDatas(const PlistDictionary& brandingData) {
    LOG_INFO("[BRANDING] Parsing branding data: " + printedForm(brandingData));
    ProfileData stored = getProfileData(true);
    Branding branding;
    branding.loginScreenMsg = kDefaultLoginScreenMsg;
    branding.idpButtonnName = kDefaultIdpButtonName;
    if (const auto label = textValue(brandingData, "ZentridOsLoginLabel");
        label && !brandingData.empty()) {
        LOG_INFO("[BRANDING] Parsing ZentridOsLoginLabel: " + *label);
        branding.idpButtonnName = *label;
    }
    parseLogoFileDetails(brandingData, branding);
    parseLockScreenFileDetails(brandingData, branding);
    downloadImages(brandingData, branding);

    const auto message = textValue(brandingData, "LoginScreenMsg");
    if (textValue(brandingData, "Shutdown") && textValue(brandingData, "Restart") &&
        textValue(brandingData, "Sleep") && textValue(brandingData, "EnableWiFi") && message) {
        branding.enableShutdown = booleanValue(brandingData, "Shutdown");
        branding.enableRestart = booleanValue(brandingData, "Restart");
        branding.enableSleep = booleanValue(brandingData, "Sleep");
        branding.enableWifi = booleanValue(brandingData, "EnableWiFi");
        if (!message->empty()) {
            branding.loginScreenMsg = *message;
        }
    }
    if (stored.branding == branding) {
        LOG_INFO("[BRANDING] No changes detected in Branding data. Skipping write operation.");
        return;
    }
    stored.branding = branding;
    saveProfileData(stored);
}

void GlimtData::parseLogoFileDetails(const PlistDictionary& brandingData, Branding& branding) {
    branding.logoName = imageName(brandingData, kLogoKeys);
}

void GlimtData::parseLockScreenFileDetails(const PlistDictionary& brandingData,
                                           Branding& branding) {
    branding.wallpaperName = imageName(brandingData, kLockScreenKeys);
}

void GlimtData::downloadImages(const PlistDictionary& brandingData, const Branding& branding) {
    const auto fetch = [&](const char* pathKey, const std::string& name, const char* error) {
        const auto path = textValue(brandingData, pathKey);
        if (brandingData.empty() || !path || name.empty()) {
            LOG_INFO(error);
            return;
        }
        c_.neighbours->getS3BaseURLtoDownloadFile(*path, name, kBrandingFolder);
    };
    fetch("DownloadLockscreenPathInStorage", branding.wallpaperName,
          "[BRANDING] Parsing Error DownloadLockscreenPathInStorage");
    fetch("DownloadLogoPathInStorage", branding.logoName,
          "[BRANDING] Parsing Error DownloadLogoPathInStorage");
}

void GlimtData::parseOtherDataFromConfig(const PlistDictionary& osLoginConfig,
                                         const std::string& calculatedCheckSum) {
    LOG_INFO("[HostName] Parsing HostName data: " + printedForm(osLoginConfig));
    ProfileData stored = getProfileData(true);
    const bool enableOSLogin = booleanValue(osLoginConfig, "glimtEnabled");
    UsersAndHostConfigData config;
    config.allowExistingLocalUser = booleanValue(osLoginConfig, "AllowExistingLocalUser");
    config.enableHostname = booleanValue(osLoginConfig, "EnableHostname");
    config.hostnameLength = integerValue(osLoginConfig, "HostnameLength");
    config.maxUserCount = integerValue(osLoginConfig, "MaxUserCount");
    config.bindWithUsers = booleanValue(osLoginConfig, "DeviceToUser");
    config.hideLocalUsers = booleanValue(osLoginConfig, "HideLocalUsers");
    if (const auto hostTemplate = textValue(osLoginConfig, "CustomHostnameConfiguration")) {
        LOG_INFO("[HostName] Parsing CustomHostnameConfiguration: " + *hostTemplate +
                 " \nFrom file: " +
                 (stored.usersConfig ? stored.usersConfig->customHostnameConfiguration
                                     : std::string("No Config")));
        config.customHostnameConfiguration = *hostTemplate;
        if (stored.usersConfig) {
            c_.neighbours->setUpdateHostNameUsingOSLoginProfile(true);
        }
    }
    if (stored.usersConfig == config && stored.enableOSLogin == enableOSLogin) {
        LOG_INFO(
            "[HostName] No changes detected in HostName data. Skipping write operation. Enable OS "
            "Login also same.");
        return;
    }
    c_.neighbours->setHostNameConfig(HostNameConfig{config.customHostnameConfiguration,
                                                    config.hostnameLength, config.enableHostname});
    stored.enableOSLogin = enableOSLogin;
    stored.usersConfig = config;
    saveProfileData(stored);

    if (const auto allowed = textValue(osLoginConfig, "AllowedUsers")) {
        std::string cachedChecksum;
        {
            std::lock_guard lock(mutex_);
            if (cachedProfileData_) {
                cachedChecksum = cachedProfileData_->checksum;
            }
        }
        if (cachedChecksum != calculatedCheckSum) {
            updateUsersLists(allowedUsersList(*allowed));
        }
    }
}

void GlimtData::updateUsersLists(const std::vector<std::string>& allowedUsers) {
    LOG_INFO("Updating allowed users list: " + namesText(allowedUsers));
    ProfileData stored = getProfileData(true);
    if (stored.usersData == allowedUsers) {
        return;
    }
    stored.usersData = allowedUsers;
    saveProfileData(stored);
}

void GlimtData::removeOSLoginConfig() {
    const ProfileData profile = getProfileData(false);
    if (profile.checksum.empty() && glimtCheckSum().empty()) {
        return;
    }
    LOG_INFO("[AUTH] OS Login configuration exists. Proceeding to remove.");
    setGlimtCheckSum("");
    updateGlobalInfo("");
    c_.neighbours->setupOSConfiguration(false, 0);
}

}  // namespace corvane::login
