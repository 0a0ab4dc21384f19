#include "Corvane_Agent/apps/AppService.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "Corvane_Agent/apps/MacOSAppManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane::apps {

namespace {

using StringUtil::contains;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return std::tolower(character); });
    return text;
}

// The first non-empty comma-separated piece ("1.2,345" gives "1.2").
std::optional<std::string> versionPiece(const std::optional<std::string>& version) {
    if (!version) {
        return std::nullopt;
    }
    std::istringstream in(*version);
    for (std::string piece; std::getline(in, piece, ',');) {
        if (!piece.empty()) {
            return piece;
        }
    }
    return std::nullopt;
}

bool matches(const AppModel& catalog, const AppModel& installed) {
    if (catalog.bundleID &&
        (catalog.bundleID == installed.bundleID || catalog.bundleID == installed.token)) {
        return true;
    }
    const auto catalogName = lowered(catalog.name);
    const auto installedName = lowered(installed.name);
    return contains(catalogName, installedName) || contains(installedName, catalogName);
}

const char* caseName(AppService::Actions action) {
    switch (action) {
        case AppService::Actions::reInstall:
            return "reInstall";
        case AppService::Actions::Uninstall:
            return "Uninstall";
        case AppService::Actions::Update:
            return "Update";
    }
    return "";
}

std::string tag(AppService::Actions action, const std::string& token) {
    return "[" + AppService::HomebrewAppManager::verb(action) + "-" + token + "]";
}

}  // namespace

std::shared_ptr<AppService> AppService::create(AppServiceEnvironment environment) {
    std::shared_ptr<AppService> service(new AppService(std::move(environment)));
    const auto& made = service->environment_;
    if (made.identity) {
        made.identity->searchIdentity();
    }
    const auto event = made.schedule ? made.schedule->scheduledEvent("DailyTrigger") : std::nullopt;
    if (event && made.notifications != nullptr) {
        service->dailyObserver_ = made.notifications->addObserver(
            *event, nullptr, [weak = serviceWeak(*service)](const Notification&) {
                if (const auto self = weak.lock()) {
                    self->dailyTriggerHandle();
                }
            });
    }
    return service;
}

AppService::AppService(AppServiceEnvironment environment) : environment_(std::move(environment)) {}

AppService::~AppService() {
    if (dailyObserver_ && environment_.notifications != nullptr) {
        environment_.notifications->removeObserver(*dailyObserver_);
    }
}

const std::vector<std::string>& AppService::passwordRequiredMarkers() {
    static const std::vector<std::string> markers = {
        "a password is required",
        "We'll set permissions properly so we won't need sudo in the future."};
    return markers;
}

std::shared_ptr<AppService::HomebrewAppManager> AppService::newManager() const {
    return std::make_shared<HomebrewAppManager>(environment_.apps);
}

std::vector<AppModel> AppService::appList() const {
    std::lock_guard lock(mutex_);
    return appList_;
}

void AppService::refreshApps(std::function<void()> completion) {
    std::size_t previousCount = 0;
    bool recent = false;
    {
        std::lock_guard lock(mutex_);
        const auto now = environment_.clock->now();
        recent = lastRefreshTime_ && now - *lastRefreshTime_ < kAppListRefreshInterval;
        if (!recent) {
            lastRefreshTime_ = now;
            previousCount = appList_.size();
        }
    }
    if (recent) {
        // Outside the lock: the completion may ask the service again.
        if (completion) {
            completion();
        }
        return;
    }
    newManager()->getInstalledApps(
        true, [self = shared_from_this(), previousCount,
               completion = std::move(completion)](std::vector<AppModel> casks) mutable {
            AppManager::MacOSAppManager(self->environment_.apps)
                .getInstalledApps(
                    [self, previousCount, casks = std::move(casks),
                     completion = std::move(completion)](std::vector<AppModel> apps) mutable {
                        apps.insert(apps.end(), std::make_move_iterator(casks.begin()),
                                    std::make_move_iterator(casks.end()));
                        self->takeAppList(std::move(apps), previousCount, completion);
                    });
        });
}

void AppService::takeAppList(std::vector<AppModel> apps, std::size_t previousCount,
                             const std::function<void()>& completion) {
    const auto newCount = apps.size();
    {
        std::lock_guard lock(mutex_);
        appList_ = std::move(apps);
    }
    LOG_INFO("App list refreshed. Previous count: " + std::to_string(previousCount) +
             ", New count: " + std::to_string(newCount) + ".");
    if (newCount != previousCount && environment_.notifications != nullptr) {
        environment_.notifications->post("AppListUpdated");
    }
    if (completion) {
        completion();
    }
}

std::vector<AppModel> AppService::filterInstalledApps(const std::vector<AppModel>& catalog) const {
    return filterInstalledApps(catalog, appList());
}

std::vector<AppModel> AppService::filterInstalledApps(const std::vector<AppModel>& catalog,
                                                      const std::vector<AppModel>& installed) {
    std::vector<AppModel> result;
    for (const auto& entry : catalog) {
        std::optional<AppModel> found;
        for (const auto& app : installed) {
            if (!matches(entry, app)) {
                continue;
            }
            const auto latest = versionPiece(entry.latestVersion);
            const auto current = versionPiece(app.version);
            if (!latest || !current) {
                if (!found) {
                    found = entry;
                }
                continue;
            }
            if (found && found->updateAvailable == false) {
                continue;
            }
            found = entry;
            if (*latest == *current) {
                found->updateAvailable = false;
            } else {
                found->latestVersion = latest;
                found->version = current;
                found->updateAvailable = true;
            }
        }
        if (!found) {
            continue;
        }
        if (found->updateAvailable == true) {
            LOG_INFO("Update available for " + found->name + " [" + found->version.value_or("") +
                     "] => [" + found->latestVersion.value_or("") + "]");
        }
        result.push_back(std::move(*found));
    }
    return result;
}

void AppService::appActionQueue(Actions action, const std::string& token,
                                std::shared_ptr<HomebrewAppManager> defaultManager,
                                Completion completion) {
    Pending task{action, token, std::move(defaultManager), std::move(completion)};
    {
        std::lock_guard lock(mutex_);
        if (appActionRunningStatus_ == 1) {
            LOG_INFO("App action is ongoing so adding to queue " +
                     HomebrewAppManager::verb(action) + " - " + token);
            queue_.push_back(std::move(task));
            return;
        }
        appActionRunningStatus_ = 1;
    }
    LOG_INFO("Application install task starting");
    performTask(std::move(task));
}

void AppService::performTask(Pending task) {
    LOG_INFO("AppService started performing task " + HomebrewAppManager::verb(task.action) + " - " +
             task.token);
    const auto manager = task.defaultManager ? task.defaultManager : newManager();
    const auto action = task.action;
    const auto token = task.token;
    const auto shared = std::make_shared<Pending>(std::move(task));
    Completion finish = [self = shared_from_this(), shared](bool success, std::string message) {
        self->finishTask(*shared, success, message);
    };
    manager->appAction(action, token, 0,
                       [self = shared_from_this(), action, token, manager,
                        finish = std::move(finish)](bool success, std::string output) {
                           self->handleResult(action, token, manager, 0, success, output, finish);
                       });
}

void AppService::finishTask(const Pending& task, bool success, const std::string& message) {
    LOG_INFO("AppService completed performing task " + HomebrewAppManager::verb(task.action) +
             " - " + task.token + ". Looking for other tasks in queue...");
    if (task.completion) {
        task.completion(success, message);
    }
    refreshApps();
    std::optional<Pending> next;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            appActionRunningStatus_ = 0;
        } else {
            next = std::move(queue_.back());
            queue_.pop_back();
        }
    }
    if (!next) {
        LOG_INFO("No item pending in queue. freeing up queue");
        return;
    }
    LOG_INFO(std::string("Found another task in queue... ") + caseName(next->action) + " - " +
             next->token);
    performTask(std::move(*next));
}

void AppService::handleResult(Actions action, const std::string& token,
                              const std::shared_ptr<HomebrewAppManager>& manager, int counter,
                              bool success, const std::string& output,
                              const Completion& completion) {
    if (action == Actions::reInstall && handleReInstall(output, token, success, completion)) {
        return;
    }
    const auto verb = HomebrewAppManager::verb(action);
    if (success) {
        LOG_INFO(verb + " of " + token + " completed successfully");
        completion(true, output);
        return;
    }
    LOG_ERROR(verb + " of " + token + " had an error: " + output);
    // Nothing ran without Homebrew: the answer names what is missing, and no password can help.
    if (output == HomebrewAppManager::kHomebrewNotFound) {
        completion(false, output);
        return;
    }
    if (handlePasswordErrors(action, token, output, counter, completion)) {
        return;
    }
    if (counter < kPasswordPromptLimit) {
        promptForPasswordAndRetry(action, token, counter, manager, completion);
        return;
    }
    LOG_INFO(tag(action, token) + ": Max retry limit reached (" + std::to_string(counter) + ")");
    completion(false, "Incorrect password entered more than 3 times.");
}

bool AppService::handleReInstall(const std::string& output, const std::string& token, bool success,
                                 const Completion& completion) {
    if (!output.empty() && contains(output, "already installed")) {
        LOG_INFO("Reinstall of " + token + ": already installed");
        completion(success, "Application (token) already installed.");
        return true;
    }
    if (success) {
        return false;
    }
    const auto& markers = passwordRequiredMarkers();
    if (std::any_of(markers.begin(), markers.end(),
                    [&](const std::string& marker) { return contains(output, marker); })) {
        return false;
    }
    if (!contains(output, "Error:")) {
        return false;
    }
    LOG_INFO("Reinstall of " + token + ": had an error " + output);
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (contains(line, "Error:")) {
            completion(false, line);
            return true;
        }
    }
    return false;
}

bool AppService::handlePasswordErrors(Actions action, const std::string& token,
                                      const std::string& output, int counter,
                                      const Completion& completion) {
    if (contains(output, "Sorry, try again")) {
        LOG_INFO(tag(action, token) + ": Invalid Password " + std::to_string(counter) + ".");
        return false;
    }
    const auto& markers = passwordRequiredMarkers();
    if (std::any_of(markers.begin(), markers.end(),
                    [&](const std::string& marker) { return contains(output, marker); })) {
        LOG_INFO(tag(action, token) + ": Password Required.");
        return false;
    }
    LOG_ERROR(tag(action, token) + ": Due to: " + output);
    completion(false, "Something went wrong. Please try again later.");
    return true;
}

void AppService::promptForPasswordAndRetry(Actions action, const std::string& token, int counter,
                                           const std::shared_ptr<HomebrewAppManager>& manager,
                                           const Completion& completion) {
    const auto verb = HomebrewAppManager::verb(action);
    const std::string message =
        counter != 0 ? "Invalid Password. Try again." : "Enter your password";
    const auto password =
        environment_.passwordBox
            ? environment_.passwordBox->askPassword(message, " (To " + verb + " " + token + ")")
            : std::nullopt;
    if (password && !password->empty()) {
        manager->setPassword(*password);
        manager->appAction(action, token, 0,
                           [self = shared_from_this(), action, token, manager, counter, completion](
                               bool success, std::string output) {
                               self->handleResult(action, token, manager, counter + 1, success,
                                                  output, completion);
                           });
        return;
    }
    LOG_INFO(tag(action, token) + ": Password not found");
    if (action != Actions::Uninstall) {
        completion(false, "Password not entered.");
        return;
    }
    std::make_shared<AppManager>(environment_.apps)
        ->uninstallApplication(token, [completion](bool success, std::string result) {
            if (success) {
                completion(true, result);
            } else {
                completion(false, "Password not entered.");
            }
        });
}

void AppService::isAppInstalled(const std::string& token, std::function<void(bool)> completion) {
    const auto apps = appList();
    const auto found = std::find_if(apps.begin(), apps.end(), [&](const AppModel& app) {
        return app.isHomebrewApp == true && app.token == token;
    });
    if (found == apps.end()) {
        LOG_INFO("App with token " + token + " is not installed via Homebrew");
        completion(false);
        return;
    }
    LOG_INFO("App found for brew " + token + ". Now checking /Application");
    fetchAndCheckAppName(token, std::move(completion));
}

void AppService::fetchAndCheckAppName(const std::string& token,
                                      std::function<void(bool)> completion) {
    newManager()->getAppNameFromToken(
        token, [self = shared_from_this(), token, completion = std::move(completion)](
                   bool found, std::string name) {
            if (!found) {
                LOG_ERROR("Not able to get app name from token " + token);
                completion(false);
                return;
            }
            LOG_INFO("Got Application name for " + token + ": " + name + ".");
            const auto apps = self->appList();
            const bool installed = std::any_of(apps.begin(), apps.end(), [&](const AppModel& app) {
                return app.isHomebrewApp != true && !app.isUserWritten && contains(name, app.name);
            });
            LOG_ERROR("Application status for " + token + " is " + (installed ? "true" : "false"));
            completion(installed);
        });
}

}  // namespace corvane::apps
