#include "Corvane_Agent/shell/AgentAnalytics.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/URLUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/shell/AgentDeps.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/workspace/ProcessApplication.h"

namespace corvane::shell {

namespace {

// Ends remote-support sessions through whatever service the slot holds at the time.
class SlotRemoteSessionEnder : public inventory::RemoteSessionEnder {
  public:
    explicit SlotRemoteSessionEnder(AgentDeps& deps) : deps_(deps) {}
    void endNextGenRemoteSession(bool terminateApp) override {
        deps_.remoteSupport()->endNextGenRemoteSession(terminateApp);
    }

  private:
    AgentDeps& deps_;
};

// The application whose window is active on the console's X display, asked over a connection of
// its own each time; none without a display.
std::optional<inventory::FrontmostApplication> frontmostOnTheDisplay() {
    const auto pid =
        screen::X11ScreenAccess(screen::sessionXDisplay(std::getenv)).activeWindowProcess();
    const auto application = pid ? workspace::applicationOfProcess(*pid) : std::nullopt;
    if (!application) {
        return std::nullopt;
    }
    return inventory::FrontmostApplication{application->name, application->executable.string()};
}

}  // namespace

AgentAnalytics makeAgentAnalytics(AgentDeps& deps) {
    auto dates = std::make_shared<const DateUtil>(deps.clock());
    inventory::AnalyticsHelper::Neighbours neighbours;
    neighbours.database = &CoreDataHelper::shared();
    neighbours.dates = dates;
    neighbours.cipher = &EncryptionManager::shared();
    neighbours.helper = &HelperRemote::shared();
    const auto script =
        URLUtil(URLUtil::predefined::launchhd).generate({"SystemLoginLogoutInfo.sh"});
    neighbours.loginLogoutScript = script ? script->path() : std::string();
    neighbours.userName = [&deps] { return deps.consoleUser(); };
    neighbours.remoteSupport = std::make_shared<SlotRemoteSessionEnder>(deps);
    neighbours.frontmostApplication = frontmostOnTheDisplay;
    neighbours.deviceId = [] { return Utility::getValue(EncryptedSettingKey::deviceId); };
    neighbours.customerId = [] { return Utility::getValue(EncryptedSettingKey::custemerID); };
    neighbours.post = [](const std::string& endpoint, const std::string& xmlBody,
                         const std::string& sourceFunction,
                         std::function<void(Result<std::string>)> completion) {
        MDMService::shared().post(endpoint, xmlBody, sourceFunction, std::move(completion));
    };
    neighbours.mainQueue = &deps.mainQueue();
    auto helper = std::make_shared<inventory::AnalyticsHelper>(std::move(neighbours));
    auto service = std::make_shared<inventory::AnalyticsService>(*helper, *dates, deps.clock());
    return {std::move(dates), std::move(helper), std::move(service)};
}

}  // namespace corvane::shell
