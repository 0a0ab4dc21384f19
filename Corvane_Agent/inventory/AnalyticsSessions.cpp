#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"

namespace corvane::inventory {

namespace {

void logTaskEnd(const std::string& task, bool saved) {
    LOG_INFO(task + (saved ? " task completed successfully." : " task failed."));
}

std::string userNameOf(const AnalyticsHelper::Neighbours& neighbours) {
    return neighbours.userName ? neighbours.userName() : "";
}

}  // namespace

void AnalyticsHelper::addNewItemInAppAnalyticsTable(
    const std::string& appName, const std::string& bundleID, const std::string& cameInForeground,
    const std::string& userName, int sessionDuration, const std::string& goneToBackground) {
    auto row = AppAnalyticsTable::makeOpen(appName, bundleID, userName, cameInForeground);
    row.sessionDuration = sessionDuration;
    row.goneToBackground = goneToBackground;
    neighbours_.database->performBackgroundTask(
        [row](store::Context& context) mutable { context.insert(row); },
        [](bool saved) { logTaskEnd("addNewItemInAppAnalyticsTable", saved); });
}

// A session starts when it was asked for, not when the queue gets to it.
void AnalyticsHelper::addCurrentActiveAppInDB() {
    neighbours_.sessionQueue->async(
        [this, now = neighbours_.dates->currentDateTimeString()] { openFrontmostSession(now); });
}

void AnalyticsHelper::appCameInForeground(const std::string& name, const std::string& identifier) {
    neighbours_.sessionQueue->async(
        [this, name, identifier, now = neighbours_.dates->currentDateTimeString()] {
            switchSession(name, identifier, now);
        });
}

void AnalyticsHelper::agentKillOrUptimeDisableHandling() {
    neighbours_.sessionQueue->sync([this] { closeCurrentSession(); });
}

void AnalyticsHelper::openFrontmostSession(const std::string& now) {
    const std::string userName = userNameOf(neighbours_);
    const auto front =
        neighbours_.frontmostApplication ? neighbours_.frontmostApplication() : std::nullopt;
    if (!front || front->name.empty() || front->identifier.empty()) {
        return;
    }
    addNewItemInAppAnalyticsTable(front->name, front->identifier, now, userName, -1,
                                  std::string(kAnalyticsDataUnavailable));
    currentAppName_ = front->name;
    LOG_INFO("currentActiveAppEntry New app came in foreground: " + front->name + " at " + now);
}

void AnalyticsHelper::switchSession(const std::string& name, const std::string& identifier,
                                    const std::string& now) {
    if (!isAnalyticsTrackingEnabled("Uptime")) {
        return;
    }
    const std::string userName = userNameOf(neighbours_);
    if (name.empty() || identifier.empty()) {
        return;
    }
    LOG_INFO("appCameInForeground New app came in foreground: " + name + " at " + now + " and " +
             currentAppName_ + " gone to background or killed.");
    addNewItemInAppAnalyticsTable(name, identifier, now, userName, -1,
                                  std::string(kAnalyticsDataUnavailable));
    if (!currentAppName_.empty()) {
        updateEndTimeEntriesInDB(currentAppName_);
    }
    currentAppName_ = name;
}

void AnalyticsHelper::closeCurrentSession() {
    LOG_INFO("agentKillHandling kill handling got triggered");
    if (neighbours_.remoteSupport) {
        neighbours_.remoteSupport->endNextGenRemoteSession(true);
    }
    updateEndTimeEntriesInDB(currentAppName_);
    currentAppName_.clear();
}

void AnalyticsHelper::updateEndTimeEntriesInDB(const std::string& appName) {
    const std::shared_ptr<const DateUtil> dates = neighbours_.dates;
    neighbours_.database->performBackgroundTask(
        [appName, dates](store::Context& context) {
            auto fetched =
                fetchEntities<AppAnalyticsTable>(AppAnalyticsTable::openRowsOf(appName),
                                                 std::nullopt, std::nullopt, std::nullopt, context);
            const auto rows = fetched ? fetched.value() : std::vector<AppAnalyticsTable>{};
            LOG_INFO("updateEndTimeEntries fetchedResults: " + std::to_string(rows.size()));
            std::vector<std::string> starts;
            for (const auto& row : rows) {
                if (row.cameInForeground) {
                    starts.push_back(*row.cameInForeground);
                }
            }
            const auto latest = dates->normalizeDateTimeString(starts);
            const AppAnalyticsTable* match = nullptr;
            for (const auto& row : rows) {
                if (latest && row.cameInForeground == *latest) {
                    match = &row;
                    break;
                }
            }
            if (match == nullptr) {
                LOG_INFO("No matching entity found for the latest entry time.");
                return;
            }
            AppAnalyticsTable closed = *match;
            closed.goneToBackground = dates->currentDateTimeString();
            if (const auto seconds = dates->timeDifferenceInSeconds(*closed.cameInForeground,
                                                                    *closed.goneToBackground)) {
                closed.sessionDuration = *seconds;
            }
            context.update(closed);
        },
        [](bool saved) { logTaskEnd("updateEndTimeEntriesInDB", saved); });
}

void AnalyticsHelper::getUptimeData(store::Context& context, const std::string& day,
                                    const Completion& completion) const {
    auto fetched = fetchEntities<AppAnalyticsTable>(
        AppAnalyticsTable::closedRowsOfDay(day), std::nullopt, std::nullopt, std::nullopt, context);
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& row : fetched ? fetched.value() : std::vector<AppAnalyticsTable>{}) {
        if (row.sessionDuration == 0) {
            continue;
        }
        nlohmann::json session = nlohmann::json::object();
        const auto put = [&session](const char* member, const std::optional<std::string>& value) {
            if (value) {
                session[member] = *value;
            }
        };
        put("applicationname", row.appName);
        put("startedat", row.cameInForeground);
        put("applicationendtime", row.goneToBackground);
        session["totaltimeinseconds"] = row.sessionDuration;
        put("accountname", row.userName);
        put("packagename", row.bundleID);
        sessions.push_back(std::move(session));
    }
    if (sessions.empty()) {
        completion(day + "---noEntries");
        return;
    }
    try {
        completion(day + "---" + sessions.dump());
    } catch (const nlohmann::json::exception& error) {
        completion(Error{"JSON serialization error: " + std::string(error.what()), 0,
                         "JSON serialization error: " + std::string(error.what())});
    }
}

void AnalyticsHelper::deleteSentDataFromCoreData(const std::string& day) {
    LOG_INFO("deleteSentDataFromCoreData got called for " + day);
    neighbours_.database->performBackgroundTask([day](store::Context& context) {
        const auto ofDay = store::Predicate::containsFolded("cameInForeground", day);
        auto fetched = fetchEntities<AppAnalyticsTable>(ofDay, std::nullopt, std::nullopt,
                                                        std::nullopt, context);
        const std::size_t count = fetched ? fetched.value().size() : 0;
        LOG_INFO("deleteSentDataFromCoreData fetched " + std::to_string(count) +
                 " entities for deletion");
        if (count > 0) {
            context.removeWhere<AppAnalyticsTable>(ofDay);
        }
    });
}

void AnalyticsHelper::deleteEntriesWithDataUnavailable() {
    LOG_INFO("deleteEntriesWithDataUnavailable got called");
    neighbours_.database->performBackgroundTask(
        [](store::Context& context) {
            auto fetched = fetchEntities<AppAnalyticsTable>(
                AppAnalyticsTable::openRows(), std::nullopt, std::nullopt, std::nullopt, context);
            const std::size_t count = fetched ? fetched.value().size() : 0;
            LOG_INFO("deleteEntriesWithDataUnavailable fetched " + std::to_string(count) +
                     " entities for deletion");
            if (count > 0) {
                context.removeWhere<AppAnalyticsTable>(AppAnalyticsTable::openRows());
            }
        },
        [](bool saved) { logTaskEnd("deleteEntriesWithDataUnavailable", saved); });
}

}  // namespace corvane::inventory
