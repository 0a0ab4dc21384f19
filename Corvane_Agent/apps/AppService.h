#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/apps/AppModel.h"
#include "Corvane_Agent/apps/AppStoreNeighbours.h"
#include "Corvane_Agent/apps/HomebrewAppManager.h"
#include "Corvane_Agent/apps/PasswordBoxWithOk.h"
#include "Corvane_Agent/core/ManageConfigModel.h"
#include "platform/base/Result.h"
#include "platform/notify/NotificationCenter.h"

// The app store's one service: the installed-app list (folder scan plus Homebrew casks) with its
// 10-second refresh rule, the store catalog's installed entries, and every cask action of the
// agent run one at a time through one waiting list (last in, first out), with up to three
// password prompts when brew needs an administrator password. The password is held only by the
// manager that runs the action, never here. Once a day it upgrades the store's casks whose
// release is due (AppServiceUpdates.cpp).
//
// Thread-safety: every member may be called from any thread. One mutex guards the list, the
// waiting list and the running flag; completions and the next action are called outside it.
// Results arrive on brew's worker threads; the finishing step, the next action and the password
// dialog (which blocks for up to 120 s) run there. An action that never reports back cannot hold
// the list: brew runs have a time-out and the dialog gives up by itself.
namespace corvane::apps {

// What the service needs of the platform and of the agent; the wiring fills it in once.
struct AppServiceEnvironment {
    AppsEnvironment apps;
    Clock* clock = nullptr;
    NotificationCenter* notifications = nullptr;
    std::shared_ptr<PasswordBoxWithOk> passwordBox;
    std::shared_ptr<AppStoreIdentitySource> identity;
    std::shared_ptr<DailyTriggerSchedule> schedule;
    // For the daily check.
    std::function<bool()> isEnrolled;
    std::function<managed_config::CorvaneAppStoreModel::HomeBrewModel()> homebrewSettings;
    std::function<std::string()> customerId;  // "" when none is stored
    // Posts a device-service request; the completion runs once with the reply or the failure.
    std::function<void(const std::string& xmlBody, std::function<void(Result<std::string>)>)>
        postDeviceService;
    // The time zone and locale in which whole days are counted ("" the environment's).
    std::string timeZoneId;
    std::string localeId;
};

class AppService : public std::enable_shared_from_this<AppService> {
  public:
    using HomebrewAppManager = AppManager::HomebrewAppManager;
    using Actions = HomebrewAppManager::Actions;
    using Completion = std::function<void(bool success, std::string message)>;

    // Searches for the store identity and registers for the daily trigger.
    static std::shared_ptr<AppService> create(AppServiceEnvironment environment);
    ~AppService();
    AppService(const AppService&) = delete;
    AppService& operator=(const AppService&) = delete;

    // The two output texts by which brew says it needs a password.
    static const std::vector<std::string>& passwordRequiredMarkers();

    std::vector<AppModel> appList() const;

    void refreshApps(std::function<void()> completion = nullptr);
    // The catalog entries that are installed, in catalog order, with their update flags.
    std::vector<AppModel> filterInstalledApps(const std::vector<AppModel>& catalog) const;
    // The same against the list `installed`.
    static std::vector<AppModel> filterInstalledApps(const std::vector<AppModel>& catalog,
                                                     const std::vector<AppModel>& installed);
    // Runs the action now, or queues it while another one runs. `defaultManager` none: a new
    // manager. The completion runs exactly once.
    void appActionQueue(Actions action, const std::string& token,
                        std::shared_ptr<HomebrewAppManager> defaultManager, Completion completion);
    // Installed: brew lists the cask and its application's name contains the name of a listed
    // application that is no cask; the console user's own desktop entries do not count, their
    // names being whatever the user wrote.
    void isAppInstalled(const std::string& token, std::function<void(bool)> completion);

    // The daily automatic updates.
    void dailyTriggerHandle();
    void verifyAppUpdateAvailable();
    void fetchLastestDetailsOfAppAvailabeOnServer(
        const std::vector<AppModel>& installedStoreApps,
        std::function<void(bool, std::vector<AppModel>)> completion);
    bool filterAppUpdateAvailability(const AppModel& release,
                                     const std::vector<AppModel>& installedStoreApps) const;
    void updateAppsSequentially(std::vector<AppModel> apps,
                                std::shared_ptr<HomebrewAppManager> manager,
                                std::function<void()> completion);

  private:
    struct Pending {
        Actions action;
        std::string token;
        std::shared_ptr<HomebrewAppManager> defaultManager;
        Completion completion;
    };

    explicit AppService(AppServiceEnvironment environment);
    std::shared_ptr<HomebrewAppManager> newManager() const;

    // The refreshed list replaces appList; "AppListUpdated" when its length changed.
    void takeAppList(std::vector<AppModel> apps, std::size_t previousCount,
                     const std::function<void()>& completion);
    void performTask(Pending task);
    void finishTask(const Pending& task, bool success, const std::string& message);
    void handleResult(Actions action, const std::string& token,
                      const std::shared_ptr<HomebrewAppManager>& manager, int counter, bool success,
                      const std::string& output, const Completion& completion);
    bool handleReInstall(const std::string& output, const std::string& token, bool success,
                         const Completion& completion);
    bool handlePasswordErrors(Actions action, const std::string& token, const std::string& output,
                              int counter, const Completion& completion);
    void promptForPasswordAndRetry(Actions action, const std::string& token, int counter,
                                   const std::shared_ptr<HomebrewAppManager>& manager,
                                   const Completion& completion);
    void fetchAndCheckAppName(const std::string& token, std::function<void(bool)> completion);
    void continueUpdateCheck(const managed_config::CorvaneAppStoreModel::HomeBrewModel& settings,
                             const std::vector<AppModel>& installedCasks);

    const AppServiceEnvironment environment_;
    std::optional<ObserverToken> dailyObserver_;

    mutable std::mutex mutex_;
    std::vector<AppModel> appList_;                    // guarded by mutex_
    std::optional<Clock::TimePoint> lastRefreshTime_;  // guarded by mutex_
    std::vector<Pending> queue_;                       // guarded by mutex_
    int appActionRunningStatus_ = 0;                   // guarded by mutex_
};

}  // namespace corvane::apps
