#pragma once

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/server/PushNeighbours.h"

// The push dispatch's downloads, keep-awake, notices and polling choice on the shared utility
// object. Thread-safe as the utility object is; the utility object must outlive the adapter.
namespace corvane {

class UtilityPushAdapter : public PushUtility {
  public:
    explicit UtilityPushAdapter(Utility& utility) : utility_(utility) {}

    void caffineateApp(const std::string& rowId) override;
    void removeAppCaffeination() override;
    void downloadDMGFileFromServer(
        const std::string& url, const std::string& appName,
        std::function<void(std::optional<std::string>)> completion) override;
    void sendDmgInstallationAck(const std::string& rowId, const std::string& jobId, bool success,
                                const std::optional<std::string>& ackMsg) override;
    void downloadRunScriptFileFromServer(const std::string& url, const std::string& fileName,
                                         const std::string& rowId,
                                         const std::string& jobId) override;
    void showUSBModeNotification(const std::string& type) override;
    void showAppInstallNotification(const std::string& appNameList) override;
    void saveRemoteSupportPollingMechanism(const std::string& value) override;

  private:
    Utility& utility_;
};

}  // namespace corvane
