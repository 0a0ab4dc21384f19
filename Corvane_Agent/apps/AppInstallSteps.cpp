#include "Corvane_Agent/apps/AppInstallSteps.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"

namespace corvane::apps {

namespace {

class UtilityInstallSteps : public AppInstallSteps {
  public:
    explicit UtilityInstallSteps(Utility& utility) : utility_(utility) {}

    TransferJobPassedDict& transfers() override { return utility_.allTransferJobPassedDict(); }
    void caffineateApp(const std::string& rowId) override { utility_.caffineateApp(rowId); }
    void removeAppCaffeination() override {
        utility_.removeAppCaffeination([](std::optional<std::string> message) {
            if (message) {
                LOG_INFO("App Caffeination removal failed with error " + *message);
            }
        });
    }
    void downloadDMGFileFromServer(const std::string& url, const std::string& appName,
                                   MessageCompletion completion) override {
        utility_.downloadDMGFileFromServer(url, appName, std::move(completion));
    }
    void downloadPKGFileFromServer(const std::string& url, const std::string& appName,
                                   const std::map<std::string, std::string>& context,
                                   MessageCompletion completion) override {
        utility_.downloadPKGFileFromServer(url, appName, context, std::move(completion));
    }
    void uninstallAppUsingHelperTool(const std::string& appName, const std::string& bundleId,
                                     MessageCompletion completion) override {
        utility_.uninstallAppUsingHelperTool(appName, bundleId, std::move(completion));
    }
    std::shared_ptr<JobAcknowledger> jobAcks() override { return utility_.neighbours().jobAcks; }

  private:
    Utility& utility_;
};

}  // namespace

std::shared_ptr<AppInstallSteps> makeUtilityInstallSteps(Utility& utility) {
    return std::make_shared<UtilityInstallSteps>(utility);
}

}  // namespace corvane::apps
