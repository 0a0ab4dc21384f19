#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Corvane_Agent/login_plugin/LoginPluginNeighbours.h"
#include "Corvane_Agent/login_plugin/ProfileRecords.h"
#include "platform/defaults/PlistValue.h"

// The login-window plug-in's profile store: owns the profile file "GlimtLogin.vornprofile", an
// in-memory copy of the profile and the checksum of the managed section last applied, and turns
// the managed configuration's login section into the profile.
//
// The file is the authority: it is replaced in one step (ProfileFileWriter), so a killed process
// or a power loss leaves either the old or the new profile. The cache and the password are
// memory only.
//
// Thread-safety: every member may be called from any thread and runs on it. `mutex_` guards the
// fields below it; it is never held while the file is read or written or a neighbour is called,
// so intake steps racing each other may each write a whole profile, the last one winning.
namespace corvane::login {

class GlimtData : public std::enable_shared_from_this<GlimtData> {
  public:
    static constexpr const char* kProfileFileName = "GlimtLogin.vornprofile";

    struct Collaborators {
        std::string folderPath;  // the profile folder
        std::shared_ptr<ProfileFileWriter> writer;
        std::shared_ptr<GlimtNeighbours> neighbours;
        // Debug builds keep the profile as plain JSON.
        bool debugMode = false;
        // The agent's one service-account password cache, when the store should share it; the
        // store keeps a copy of its own while these are empty.
        struct PasswordCache {
            std::function<std::optional<std::string>()> read;
            std::function<void(std::optional<std::string>)> write;
        } passwordCache;
    };

    // Make it with std::make_shared, then call start() once.
    explicit GlimtData(Collaborators collaborators);
    // Makes the profile folder when it is missing and refreshes the service account's password.
    void start();

    // Storage
    // The stored profile; none (logged) when the file is missing, unreadable or incomplete.
    // Touches neither the cache nor glimtCheckSum.
    std::optional<ProfileData> loadProfileData();
    // The cached profile, loaded first when `reload` or nothing is cached; its checksum becomes
    // glimtCheckSum. The default profile, not cached, when nothing is stored.
    ProfileData getProfileData(bool reload);
    // Enciphers (plain JSON in debug mode or when the cipher fails) and writes the file, then
    // getProfileData(false). The cache does not take the saved profile. No text when the file was
    // written, else the write's error.
    std::optional<std::string> saveProfileData(const ProfileData& profile);
    void setCachedProfileData(ProfileData profile);
    std::optional<std::vector<GeoFence>> getGeoFenceData();
    std::optional<std::vector<IPFence>> getIPFenceData();

    std::string glimtCheckSum() const;
    void setGlimtCheckSum(std::string checksum);
    bool deviceComplianceEnabled() const;
    bool osLoginOperationInProgress() const;
    std::optional<bool> lastOperationEnable() const;
    void setLastOperationEnable(std::optional<bool> enable);
    // In one step: false when an operation of the same direction is under way, else marks one
    // of `enable`'s direction as under way.
    bool beginOSLoginOperation(bool enable);
    // In one step: no operation under way, `direction` the last one's.
    void endOSLoginOperation(std::optional<bool> direction);

    // Intake of the managed section; each step writes the profile only when its part changed.
    // Always writes: the address, the stored flags, branding, fences and users, and a users
    // configuration at zero; an empty address starts from nothing stored (clearIDPRecord false).
    void updateGlobalInfo(const std::string& serverURL);
    void parseBrandingDatas(const PlistDictionary& brandingData);
    void parseOtherDataFromConfig(const PlistDictionary& osLoginConfig,
                                  const std::string& calculatedCheckSum);
    void updateUsersLists(const std::vector<std::string>& allowedUsers);
    void parseConditionalDatas(const PlistDictionary& conditionalData);
    void parseComplianceAndCAData(const nlohmann::json& json, ConditionalAccess& conditionalAccess,
                                  const ProfileData& profileData);
    void parseComplianceData(const nlohmann::json& json, ConditionalAccess& conditionalAccess);
    // With a trace of an applied section: forgets it, writes the empty profile and removes the
    // plug-in's login-window configuration.
    void removeOSLoginConfig();

    // Branding images
    void parseLogoFileDetails(const PlistDictionary& brandingData, Branding& branding);
    void parseLockScreenFileDetails(const PlistDictionary& brandingData, Branding& branding);
    void downloadImages(const PlistDictionary& brandingData, const Branding& branding);

    // Service account and console session
    // Keeps the password of a service account that holds a secure token (none otherwise) and
    // hands it on, on the thread of the keychain reply.
    void getServiceAccountPassword(std::function<void(std::optional<std::string>)> completion);
    void refreshServiceAccountPassword();
    std::optional<std::string> serviceAccountPassword() const;
    void setServiceAccountPassword(std::optional<std::string> password);
    // A real user (not "root" or "loginwindow") is at the console.
    bool isSessionActive();

  private:
    std::string profilePath() const;

    const Collaborators c_;

    mutable std::mutex mutex_;
    std::optional<ProfileData> cachedProfileData_;       // guarded by mutex_
    std::string glimtCheckSum_;                          // guarded by mutex_
    std::optional<std::string> serviceAccountPassword_;  // guarded by mutex_
    bool deviceComplianceEnabled_ = false;               // guarded by mutex_
    bool osLoginOperationInProgress_ = false;            // guarded by mutex_
    std::optional<bool> lastOperationEnable_;            // guarded by mutex_
};

}  // namespace corvane::login
