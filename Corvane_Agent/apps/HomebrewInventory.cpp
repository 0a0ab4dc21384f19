#include <memory>
#include <sstream>

#include "Corvane_Agent/apps/HomebrewAppManager.h"
#include "Corvane_Agent/core/CompletionUtil.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane::apps {

void AppManager::HomebrewAppManager::getInstalledApps(
    bool isVersionRequired, std::function<void(std::vector<AppModel>)> completion) {
    runBrewCommandQuick(
        BrewCommandLine::words("list", "--cask -1"), false, false,
        [self = shared_from_this(), isVersionRequired, completion = std::move(completion)](
            bool success, std::string output) {
            if (!success) {
                LOG_ERROR("No application found!");
                completion({});
                return;
            }
            std::vector<AppModel> apps;
            std::istringstream in(output);
            for (std::string token; std::getline(in, token);) {
                if (!token.empty()) {
                    AppModel app;
                    app.name = token;
                    app.token = token;
                    app.isSystemApp = false;
                    app.isHomebrewApp = true;
                    apps.push_back(std::move(app));
                }
            }
            if (isVersionRequired) {
                LOG_INFO("fetching version for " + std::to_string(apps.size()) + " apps");
                self->fetchInstalledVersionForApps(std::move(apps), completion);
                return;
            }
            std::ostringstream written;
            written << "[";
            for (std::size_t index = 0; index < apps.size(); ++index) {
                written << (index == 0 ? "" : ", ") << apps[index];
            }
            written << "]";
            LOG_INFO("Return found applications(without version): " + written.str());
            completion(std::move(apps));
        });
}

void AppManager::HomebrewAppManager::fetchInstalledVersionForApps(
    std::vector<AppModel> apps, std::function<void(std::vector<AppModel>)> completion) {
    if (apps.empty()) {
        LOG_INFO("No apps to find version for");
        completion({});
        return;
    }
    LOG_INFO("find version for apps");
    std::vector<AppModel> result;
    std::vector<AppModel> lookedUp;
    for (auto& app : apps) {
        (app.token ? lookedUp : result).push_back(std::move(app));
    }
    if (lookedUp.empty()) {
        completion(std::move(result));
        return;
    }
    // Each lookup leaves its entry in its own slot; the outcomes say in which order they came.
    auto found = std::make_shared<std::vector<std::optional<AppModel>>>(lookedUp.size());
    std::vector<CompletionUtil::Operation> operations;
    for (std::size_t index = 0; index < lookedUp.size(); ++index) {
        operations.push_back([self = shared_from_this(), found, index,
                              app = lookedUp[index]](CompletionUtil::OutcomeCompletion done) {
            self->getHomebrewAppVersion(app, [found, index, done](std::optional<AppModel> entry) {
                (*found)[index] = std::move(entry);
                done(true, "");
            });
        });
    }
    CompletionUtil::executeConcurrently(
        operations, [found, result = std::move(result), completion = std::move(completion)](
                        std::vector<CompletionUtil::Outcome> outcomes) mutable {
            for (const auto& outcome : outcomes) {
                if ((*found)[outcome.index]) {
                    result.push_back(std::move(*(*found)[outcome.index]));
                }
            }
            completion(std::move(result));
        });
}

void AppManager::HomebrewAppManager::getHomebrewAppVersion(
    AppModel app, std::function<void(std::optional<AppModel>)> completion) {
    if (!app.token) {
        completion(std::nullopt);
        return;
    }
    const std::string token = *app.token;
    getBrewInfo(token, [app = std::move(app), completion = std::move(completion)](
                           std::optional<std::string> error, std::optional<BrewCask> record) {
        if (error) {
            LOG_INFO("Error getting version");
            completion(app);
            return;
        }
        if (record && !record->casks.empty() && !record->casks.front().installed.empty()) {
            AppModel versioned = app;
            versioned.version = record->casks.front().installed;
            completion(versioned);
            return;
        }
        completion(app);
    });
}

}  // namespace corvane::apps
