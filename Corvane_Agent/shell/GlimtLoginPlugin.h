#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The login plug-in as the shell sees it: the profile store, and the check that applies the
// managed configuration's "GlimtConfig" section while a user is at the console and the Mac is
// enrolled, and undoes it when the section goes. The host-name and conditional-access members go
// to `rest`.
//
// Thread-safety: any member from any thread; the check runs on its caller's thread (the
// dispatcher's or the main loop) and is not meant to run twice at once.
namespace corvane::shell {

struct LoginPluginSectionServices {
    // 1 means enrolled.
    std::function<int()> enrollmentState;
    std::function<void(bool enable, int retryCount)> setupOSConfiguration;
    std::function<void()> checkServiceAccountState;
    std::function<void()> hideExistingIDPUsers;
    std::function<void()> checkItsAnOSLoginCompliance;
};

class GlimtLoginPlugin : public LoginPlugin {
  public:
    GlimtLoginPlugin(std::shared_ptr<login::GlimtData> glimtData,
                     LoginPluginSectionServices services,
                     std::shared_ptr<LoginPluginHostNameAndAccess> rest);

    void checkOSLoginProfileDataExist(const PlistDictionary& configuration) override;
    // Applies the section whose digest is `checksum`.
    void parseOSLoginProfileData(const PlistValue& glimtConfigDatas, const std::string& checksum);

    // Starts the store once, however often it is asked.
    void createGlimtData() override;
    std::optional<ProfileData> getProfileData(bool reload) override;
    std::optional<ProfileData> loadProfileData() override;
    std::optional<std::string> saveProfileData(const ProfileData& profile) override;
    void setGlimtCheckSum(const std::string& checksum) override;
    void removeOSLoginConfig() override;

    bool updateHostNameUsingOSLoginProfile() override;
    bool hostNameConfigAllowsRefresh() override;
    void refreshIDPUserName(std::function<void()> completion) override;
    void checkHostNameStatusAndUpdateToSever() override;
    void saveTimerState() override;
    void saveCACheckTimerState() override;
    void invalidateConditionalAccessTimer() override;

  private:
    // Saves the stored profile (the empty one when none loads) with `checksum` and makes it the
    // cached one and glimtCheckSum.
    void recordApplied(const std::string& checksum);

    const std::shared_ptr<login::GlimtData> glimtData_;
    const LoginPluginSectionServices services_;
    const std::shared_ptr<LoginPluginHostNameAndAccess> rest_;
    std::once_flag started_;
};

}  // namespace corvane::shell
