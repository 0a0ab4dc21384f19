#include "Corvane_Agent/apps/BrewHandler.h"

#include "Corvane_Agent/core/Logger.h"

namespace corvane::apps {

namespace {

using Actions = AppService::Actions;

struct CaskJob {
    const char* type;
    Actions action;
    const char* success;
    const char* failure;
};

constexpr CaskJob kCaskJobs[] = {
    {"BREW_INSTALL", Actions::reInstall, " installed successfully", " installation failed"},
    {"BREW_UPDATE", Actions::Update, " updated successfully", " update failed"},
    {"BREW_UNINSTALL", Actions::Uninstall, " uninstalled", " uninstallation failed"},
};

}  // namespace

void BrewHandler::handleBrewAction(const std::string& type, const std::string& token,
                                   Completion completion) const {
    for (const auto& job : kCaskJobs) {
        if (type == job.type) {
            handleAppAction(job.action, token, token + job.success, token + job.failure,
                            std::move(completion));
            return;
        }
    }
    if (type == "BREW_SETUP") {
        handleHomebrewSetup(std::move(completion));
        return;
    }
    completion(false, "No matching action type " + type);
}

void BrewHandler::handleAppAction(Actions action, const std::string& token,
                                  const std::string& successMessage,
                                  const std::string& failureMessage, Completion completion) const {
    auto reported = [action, successMessage, failureMessage, completion](bool success,
                                                                         std::string error) {
        if (!success) {
            LOG_ERROR(failureMessage + " due to: " + error);
            completion(false, failureMessage + ". Due to: " + error);
            return;
        }
        if (action == Actions::reInstall) {
            LOG_INFO("handleAppAction success");
        }
        completion(true, successMessage);
    };
    if (action != Actions::reInstall) {
        service_->appActionQueue(action, token, nullptr, std::move(reported));
        return;
    }
    service_->refreshApps([service = service_, token, completion, reported]() {
        service->isAppInstalled(token, [service, token, completion, reported](bool installed) {
            if (installed) {
                LOG_INFO("Application is already installed for this token: " + token + ".");
                completion(true, "App already installed");
                return;
            }
            LOG_INFO("Application not found. Proceeding with installation.");
            service->appActionQueue(Actions::reInstall, token, nullptr, reported);
        });
    });
}

void BrewHandler::handleHomebrewSetup(Completion completion) const {
    std::make_shared<AppManager::HomebrewAppManager>(environment_)
        ->setupHomebrew(true, [completion = std::move(completion)](bool ready) {
            LOG_INFO(std::string("Homebrew setup: ") + (ready ? "true" : "false"));
            completion(ready, ready ? "Setup done successfully" : "Unable to install Homebrew");
        });
}

}  // namespace corvane::apps
