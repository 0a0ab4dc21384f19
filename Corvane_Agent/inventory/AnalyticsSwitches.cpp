#include <string>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::inventory {

namespace {

std::string storedText(const std::string& key) {
    return UserDefaults::standard().string(key).value_or("");
}

// The identity a stream belongs to: the stored server path and customer ID as they stand.
std::string identityText() {
    return storedText("ServerPath") + "--" + storedText("custemerID");
}

}  // namespace

AnalyticsHelper::AnalyticsHelper(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}

void AnalyticsHelper::enableAnalyticsTask(const std::string& analyticsType,
                                          const std::string& trackingStatusKey,
                                          const std::string& lastDateKey,
                                          const std::string& secretKeyKey,
                                          const std::string& secretKey,
                                          const std::string& customerDetailKey) {
    LOG_INFO("Analytics -> Enable " + analyticsType);
    UserDefaults& preferences = UserDefaults::standard();
    const std::string identity = identityText();
    if (preferences.string(trackingStatusKey) == "true") {
        if (!preferences.object(customerDetailKey)) {
            UserDefaultsUtil::set(identity, customerDetailKey);
        }
        LOG_INFO(analyticsType + " -> Already enabled and last date for which data sent is -> " +
                 preferences.string(lastDateKey).value_or(""));
    } else {
        const std::string yesterday = neighbours_.dates->dayString();
        UserDefaultsUtil::set(identity, customerDetailKey);
        UserDefaultsUtil::set("true", trackingStatusKey);
        UserDefaultsUtil::set(yesterday, lastDateKey);
        LOG_INFO(analyticsType + " -> last date when data sent updated to " + yesterday);
        preferences.synchronize();
        if (analyticsType == "AppAnalytics") {
            addCurrentActiveAppInDB();
        }
    }
    const auto enciphered = neighbours_.cipher->encryptToBase64(secretKey);
    if (enciphered) {
        preferences.set(secretKeyKey, *enciphered);
    } else {
        preferences.remove(secretKeyKey);
    }
    preferences.synchronize();
}

void AnalyticsHelper::disableAnalyticsTask(const std::string& analyticsType,
                                           const std::string& trackingStatusKey) {
    LOG_INFO("Analytics -> Disabled " + analyticsType);
    if (UserDefaults::standard().string(trackingStatusKey) == "false") {
        return;
    }
    UserDefaultsUtil::set("false", trackingStatusKey);
    if (analyticsType == "AppAnalytics") {
        neighbours_.sessionQueue->async([this] { closeCurrentSession(); });
    }
}

bool AnalyticsHelper::isAnalyticsTrackingEnabled(const std::string& prefix) {
    const UserDefaults& preferences = UserDefaults::standard();
    if (preferences.string(prefix + "TrackingEnabledOrNot") != "true") {
        return false;
    }
    const auto identity = preferences.string(prefix + "TrackingCustomerDetail");
    const auto serverPath = preferences.string("ServerPath");
    const auto customerId = preferences.string("custemerID");
    if (!identity || !serverPath || !customerId) {
        return false;
    }
    const auto separator = identity->find("--");
    if (separator != std::string::npos && identity->substr(0, separator) == *serverPath &&
        identity->substr(separator + 2) == *customerId) {
        return true;
    }
    if (prefix == "Uptime") {
        neighbours_.database->deleteAllEntities<AppAnalyticsTable>();
        disableAnalyticsTask("AppAnalytics", "UptimeTrackingEnabledOrNot");
    } else {
        disableAnalyticsTask("EventAnalytics", "LoginLogoutTrackingEnabledOrNot");
    }
    return false;
}

}  // namespace corvane::inventory
