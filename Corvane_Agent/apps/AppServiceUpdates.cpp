#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <sstream>

#include "Corvane_Agent/apps/AppService.h"
#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"

namespace corvane::apps {

namespace {

using HomeBrewModel = managed_config::CorvaneAppStoreModel::HomeBrewModel;

std::string printed(const HomeBrewModel& settings) {
    std::ostringstream out;
    out << "HomeBrewModel(AppAutoUpdateFrequency: " << settings.AppAutoUpdateFrequency
        << ", Apps: [";
    for (std::size_t index = 0; index < settings.Apps.size(); ++index) {
        out << (index == 0 ? "" : ", ") << "HomeBrewAppsModel(GUID: \"" << settings.Apps[index].GUID
            << "\", Token: \"" << settings.Apps[index].Token << "\")";
    }
    out << "])";
    return out.str();
}

std::string detailsRequest(const std::string& customerId, const std::string& guids) {
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>");
    xml.startElement("Request");
    const std::pair<const char*, std::string> elements[] = {
        {"MsgType", "Admission"},   {"SubMsgType", "GetEAMAppDetails"},
        {"CustomerID", customerId}, {"AppGUIDs", guids},
        {"RequestType", "VORN"},    {"XMLVersion", "1"}};
    for (const auto& [name, value] : elements) {
        xml.startElement(name).appendText(value).endElement();
    }
    xml.endElement();
    return xml.build();
}

// A server release record; none when a field is missing, not text, or the date does not read.
std::optional<AppModel> releaseRecord(const nlohmann::json& object, const DateUtil& wireDates) {
    static const char* const fields[] = {"GUID", "AppPackage", "AppTitle", "AppVersion",
                                         "LastUpdateDate"};
    for (const char* field : fields) {
        if (!object.contains(field) || !object[field].is_string()) {
            return std::nullopt;
        }
    }
    const auto date = wireDates.dateFromString(object["LastUpdateDate"].get<std::string>(),
                                               "M/d/yyyy h:mm:ss a", true);
    if (!date) {
        return std::nullopt;
    }
    AppModel record;
    record.name = object["AppTitle"].get<std::string>();
    record.token = object["AppPackage"].get<std::string>();
    record.version = object["AppVersion"].get<std::string>();
    record.guid = object["GUID"].get<std::string>();
    record.lastUpdateDate = date;
    record.isSystemApp = false;
    record.isHomebrewApp = true;
    return record;
}

}  // namespace

void AppService::dailyTriggerHandle() {
    LOG_INFO("Daily Trigger Handled: DailyScheduler");
    verifyAppUpdateAvailable();
    if (environment_.identity) {
        environment_.identity->dailyStep();
    }
}

void AppService::verifyAppUpdateAvailable() {
    LOG_INFO("Apps: " + printed(environment_.homebrewSettings()));
    const auto settings = environment_.homebrewSettings();
    if (!environment_.isEnrolled() || settings.Apps.empty()) {
        LOG_INFO(
            "Device not enrolled or Corvane AppStore no Homebrew apps are configured for "
            "updates.");
        return;
    }
    if (settings.AppAutoUpdateFrequency < 0) {
        LOG_INFO("Auto-update is disabled for Homebrew apps. UpdateFrequency is set to `Never`");
        return;
    }
    newManager()->getInstalledApps(
        true, [self = shared_from_this(), settings](std::vector<AppModel> installedCasks) {
            self->continueUpdateCheck(settings, installedCasks);
        });
}

void AppService::continueUpdateCheck(const HomeBrewModel& settings,
                                     const std::vector<AppModel>& installedCasks) {
    const auto configuredCount = std::to_string(settings.Apps.size());
    if (installedCasks.empty()) {
        LOG_INFO("No Homebrew apps are installed. Total apps in AppStore: " + configuredCount +
                 ".");
        return;
    }
    std::vector<AppModel> storeApps;
    for (const auto& configured : settings.Apps) {
        for (const auto& cask : installedCasks) {
            if (cask.token == configured.Token) {
                auto app = cask;
                app.guid = configured.GUID;
                storeApps.push_back(std::move(app));
                break;
            }
        }
    }
    if (storeApps.empty()) {
        LOG_INFO("No Homebrew AppStore apps are installed. Total apps in AppStore: " +
                 configuredCount + ".");
        return;
    }
    LOG_INFO("Auto-update check: Total Homebrew AppStore apps: " + configuredCount +
             ", Installed apps: " + std::to_string(storeApps.size()));
    fetchLastestDetailsOfAppAvailabeOnServer(
        storeApps, [self = shared_from_this(), storeApps](bool, std::vector<AppModel> records) {
            if (records.empty()) {
                LOG_INFO("No apps are available on the server for updates.");
                return;
            }
            std::vector<AppModel> due;
            std::string names;
            for (const auto& record : records) {
                if (self->filterAppUpdateAvailability(record, storeApps)) {
                    names += (due.empty() ? "" : ", ") + record.name;
                    due.push_back(record);
                }
            }
            if (due.empty()) {
                LOG_INFO("No updates are available for any installed apps.");
                return;
            }
            LOG_INFO("Apps available for auto-update: " + names + ".");
            self->updateAppsSequentially(std::move(due), self->newManager(), [] {
                LOG_INFO("All apps have been successfully updated.");
            });
        });
}

void AppService::fetchLastestDetailsOfAppAvailabeOnServer(
    const std::vector<AppModel>& installedStoreApps,
    std::function<void(bool, std::vector<AppModel>)> completion) {
    const auto customerId = environment_.customerId();
    if (customerId.empty()) {
        LOG_ERROR("Customer id is missing");
        completion(false, {});
        return;
    }
    std::string guids;
    for (const auto& app : installedStoreApps) {
        if (app.guid && !app.guid->empty()) {
            guids += (guids.empty() ? "" : ",") + *app.guid;
        }
    }
    if (guids.empty()) {
        LOG_ERROR("No app available after filter");
        completion(false, {});
        return;
    }
    environment_.postDeviceService(
        detailsRequest(customerId, guids),
        [self = shared_from_this(), completion = std::move(completion)](Result<std::string> reply) {
            if (!reply) {
                LOG_ERROR("Error in fetching latest details: " + reply.error().description);
                completion(false, {});
                return;
            }
            LOG_INFO("Response: " + *reply);
            pugi::xml_document document;
            document.load_string(reply->c_str());
            const auto details = document.child("Response").child("AppDetailsJSON");
            const std::string text = details.text().get();
            nlohmann::json parsed;
            if (!text.empty()) {
                try {
                    parsed = json_reader::parseOrThrow(text);
                } catch (const nlohmann::json::parse_error& error) {
                    LOG_ERROR(std::string("Failed to decode AppDetailsJSON: ") + error.what());
                    completion(false, {});
                    return;
                }
            }
            const bool listed =
                parsed.is_object() && parsed.contains("eamApplist") &&
                parsed["eamApplist"].is_array() &&
                std::all_of(parsed["eamApplist"].begin(), parsed["eamApplist"].end(),
                            [](const auto& each) { return each.is_object(); });
            if (!listed) {
                LOG_ERROR("Failed to decode eamApplist");
                completion(false, {});
                return;
            }
            const DateUtil wireDates(*self->environment_.clock, self->environment_.timeZoneId,
                                     "en_US_POSIX");
            std::vector<AppModel> records;
            for (const auto& object : parsed["eamApplist"]) {
                if (auto record = releaseRecord(object, wireDates)) {
                    records.push_back(std::move(*record));
                }
            }
            completion(true, std::move(records));
        });
}

bool AppService::filterAppUpdateAvailability(
    const AppModel& release, const std::vector<AppModel>& installedStoreApps) const {
    if (!release.lastUpdateDate) {
        return false;
    }
    for (const auto& app : installedStoreApps) {
        if (!app.token || !release.token || app.token != release.token || !app.version ||
            !release.version) {
            continue;
        }
        LOG_INFO("Apps Versions Compare: " + app.name + " (" + *app.token + ") - " + *app.version +
                 " -> " + *release.version);
        if (*app.version == *release.version) {
            continue;
        }
        const auto frequency = environment_.homebrewSettings().AppAutoUpdateFrequency;
        const auto available = "App Update available for " + app.name + " [" + *app.version +
                               "] -> [" + *release.version + "]";
        if (frequency == 0) {
            LOG_INFO(available);
            return true;
        }
        const DateUtil days(*environment_.clock, environment_.timeZoneId, environment_.localeId);
        const auto elapsed =
            days.wholeDaysBetween(*release.lastUpdateDate, environment_.clock->now()).value_or(0);
        const auto counts = "Days since last update: " + std::to_string(elapsed) +
                            ", AutoUpdateAfter: " + std::to_string(frequency) + ".";
        if (elapsed < frequency) {
            LOG_INFO("Skipping update for " + app.name + ". " + counts);
            return false;
        }
        LOG_INFO(available + ". " + counts);
        return true;
    }
    return false;
}

void AppService::updateAppsSequentially(std::vector<AppModel> apps,
                                        std::shared_ptr<HomebrewAppManager> manager,
                                        std::function<void()> completion) {
    if (apps.empty()) {
        completion();
        return;
    }
    auto app = std::move(apps.front());
    apps.erase(apps.begin());
    if (!app.token || app.token->empty()) {
        LOG_INFO("Skipping update for app '" + app.name + "' due to missing or invalid token.");
        updateAppsSequentially(std::move(apps), std::move(manager), std::move(completion));
        return;
    }
    LOG_INFO("Starting update for app '" + app.name + "'.");
    appActionQueue(Actions::Update, *app.token, manager,
                   [self = shared_from_this(), name = app.name, rest = std::move(apps), manager,
                    completion = std::move(completion)](bool success, std::string message) {
                       if (success) {
                           LOG_INFO("Successfully updated app " + name);
                       } else {
                           LOG_INFO("Failed to update app '" + name + "'. Reason: " + message);
                       }
                       self->updateAppsSequentially(rest, manager, completion);
                   });
}

}  // namespace corvane::apps
