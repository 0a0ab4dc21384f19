#include "Corvane_Agent/wiring/AgentLoginPlugin.h"

#include <mutex>

#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/ServiceAccountState.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/FixedPaths.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/login_plugin/HelperProfileFileWriter.h"
#include "Corvane_Agent/login_plugin/ZentridUtil.h"
#include "Corvane_Agent/shell/GlimtLoginPlugin.h"
#include "Corvane_Agent/wiring/AgentConditionalAccess.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AzureADRegistrationAdapter.h"
#include "platform/paths/Paths.h"

namespace corvane::wiring {

namespace {

class AgentGlimtNeighbours : public login::GlimtNeighbours {
  public:
    explicit AgentGlimtNeighbours(AgentDeps& deps) : deps_(deps) {}

    std::string consoleUser() override { return deps_.consoleUser(); }

    void loadServiceAccountStatus(
        std::function<void(std::optional<std::string>)> completion) override {
        deps_.serviceAccount()->loadState(
            [completion = std::move(completion)](std::optional<ServiceAccountState> state) {
                completion(state ? std::optional<std::string>(statusText(state->status))
                                 : std::nullopt);
            });
    }

    void readServiceAccountPassword(
        std::function<void(std::optional<std::string>)> completion) override {
        deps_.serviceAccount()->getServiceAccountPassword(std::move(completion));
    }

    void needToDoCACheckForThis(const std::string& accountName,
                                std::function<void(bool)> completion) override {
        UserManager().needToDoCACheckForThis(accountName, std::move(completion));
    }

    void setupOSConfiguration(bool enable, int retryCount) override {
        deps_.osLoginSetup()->setupOSConfiguration(enable, retryCount);
    }

    void setHostNameConfig(const login::HostNameConfig& config) override {
        deps_.zentridUtil()->setHostNameConfig(config);
    }

    void setUpdateHostNameUsingOSLoginProfile(bool update) override {
        deps_.conditionalAccess()->setUpdateHostNameUsingOSLoginProfile(update);
    }

    void getS3BaseURLtoDownloadFile(const std::string& storagePath, const std::string& imageName,
                                    const std::string& folderName) override {
        // Made at each call: the wiring installs the HTTP transport after this object exists.
        const login::ZentridUtil zentrid(login::ZentridUtil::Collaborators{
            Utility::shared().neighbours().http,
            [](EncryptedSettingKey key) { return Utility::getValue(key); },
            [](const std::string& url, const std::string& name, const std::string& folder) {
                Utility::shared().downloadFile(url, name, folder);
            }});
        zentrid.getS3BaseURLtoDownloadFile(storagePath, imageName, folderName);
    }

  private:
    AgentDeps& deps_;
};

}  // namespace

std::shared_ptr<login::GlimtData> makeAgentGlimtData(AgentDeps& deps) {
    login::GlimtData::Collaborators collaborators;
    collaborators.folderPath = FixedPaths::glimtFolderPath();
    collaborators.writer = std::make_shared<login::HelperProfileFileWriter>(
        []() -> HelperProxySource& { return HelperRemote::shared(); });
    collaborators.neighbours = std::make_shared<AgentGlimtNeighbours>(deps);
    collaborators.debugMode = deps.debugMode();
    // One cache for the job engine, the user manager and the plug-in's store.
    collaborators.passwordCache.read = [] {
        return ServiceAccountPasswordStore::shared()->cachedPassword();
    };
    collaborators.passwordCache.write = [](std::optional<std::string> password) {
        ServiceAccountPasswordStore::shared()->setCachedPassword(std::move(password));
    };
    return std::make_shared<login::GlimtData>(std::move(collaborators));
}

std::shared_ptr<login::OSLoginSetup> makeAgentOSLoginSetup(
    AgentDeps& deps, std::shared_ptr<login::GlimtData> glimtData) {
    const auto helper = []() -> HelperProxySource& { return HelperRemote::shared(); };
    login::OSLoginSetup::Collaborators collaborators;
    collaborators.helper = helper;
    collaborators.glimtData = std::move(glimtData);
    collaborators.rights =
        std::make_shared<login::AuthorizationDBManager>(std::make_shared<authdb::AuthorizationDB>(
            std::make_shared<login::HelperRightFileWriter>(helper)));
    collaborators.hideIDPUserRecords = [] { UserManager().hideIDPUserRecords(); };
    collaborators.postToMain = [&deps](std::function<void()> block) {
        deps.mainQueue().async(std::move(block));
    };
    collaborators.scriptPath = paths::resolve(login::kOSLoginScriptPath).string();
    collaborators.bundlePath = FixedPaths::glimtLoginPluginBundlePath();
    return std::make_shared<login::OSLoginSetup>(std::move(collaborators));
}

std::shared_ptr<shell::LoginPlugin> makeAgentLoginPlugin(
    AgentDeps& deps, std::shared_ptr<login::GlimtData> glimtData) {
    shell::LoginPluginSectionServices services;
    services.enrollmentState = [&deps] { return deps.enrollment()->isEnrolled(); };
    services.setupOSConfiguration = [&deps](bool enable, int retryCount) {
        deps.osLoginSetup()->setupOSConfiguration(enable, retryCount);
    };
    services.checkServiceAccountState = [] { UserManager().checkServiceAccountState(); };
    services.hideExistingIDPUsers = [] { UserManager().hideExistingIDPUsers(); };
    services.checkItsAnOSLoginCompliance = [&deps] {
        deps.zentridUtil()->checkItsAnOSLoginCompliance();
    };
    return std::make_shared<shell::GlimtLoginPlugin>(
        std::move(glimtData), std::move(services),
        std::make_shared<ConditionalAccessLoginPlugin>([&deps] { return deps.zentridUtil(); }));
}

}  // namespace corvane::wiring

namespace corvane {

std::shared_ptr<shell::LoginPlugin> AgentDeps::loginPlugin() {
    return slot(slots_->loginPlugin,
                [this] { return wiring::makeAgentLoginPlugin(*this, glimtData()); });
}
std::shared_ptr<login::GlimtData> AgentDeps::glimtData() {
    return slot(slots_->glimtData, [this] { return wiring::makeAgentGlimtData(*this); });
}
std::shared_ptr<login::OSLoginConditionalAccess> AgentDeps::conditionalAccess() {
    return slot(slots_->conditionalAccess,
                [this] { return wiring::makeAgentConditionalAccess(*this, glimtData()); });
}
std::shared_ptr<login::ZentridUtil> AgentDeps::zentridUtil() {
    return slot(slots_->zentridUtil,
                [this] { return wiring::makeAgentZentridUtil(*this, conditionalAccess()); });
}
std::shared_ptr<login::OSLoginSetup> AgentDeps::osLoginSetup() {
    return slot(slots_->osLoginSetup,
                [this] { return wiring::makeAgentOSLoginSetup(*this, glimtData()); });
}
void AgentDeps::setLoginPlugin(std::shared_ptr<shell::LoginPlugin> service) {
    std::lock_guard lock(mutex_);
    slots_->loginPlugin = std::move(service);
}

std::shared_ptr<AzureADRegistration> AgentDeps::azureADRegistration() {
    return slot(slots_->azureADRegistration, [] {
        return std::make_shared<wiring::AzureADRegistrationAdapter>(Utility::shared());
    });
}

}  // namespace corvane
