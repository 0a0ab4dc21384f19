#include "Corvane_Agent/inventory/AnalyticsService.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::inventory {

namespace {
constexpr std::string_view kEarliestStoredDay = "2000-01-01";
}

void AnalyticsService::updateAnalyticstDateToGregorian(const std::string& key) {
    const auto stored = UserDefaults::standard().string(key);
    if (!stored) {
        LOG_INFO("No stored date found in UserDefaults");
        return;
    }
    const std::string calendar = dates_.currentCalendar();
    if (calendar.empty()) {
        LOG_INFO("Current Calendar: nil");
        return;
    }
    if (calendar == DateFormatter::kGregorian) {
        return;
    }
    LOG_INFO("Current Calendar: " + calendar);
    analytics_.deleteEntriesWithDataUnavailable();
    if (!storedInAnotherCalendar(*stored)) {
        return;
    }
    const auto converted = dates_.convertToDayString(*stored, DateFormatter::kLocaleCalendar,
                                                     DateFormatter::kGregorian);
    if (!converted) {
        LOG_INFO("Date conversion failed");
        return;
    }
    UserDefaultsUtil::set(*converted, key);
    LOG_INFO("Converted and saved date: " + *converted);
}

bool AnalyticsService::storedInAnotherCalendar(const std::string& day) const {
    const auto gregorian = dates_.dateFromString(day, DateUtil::kDayFormat, true);
    const auto earliest = dates_.dateFromString(kEarliestStoredDay, DateUtil::kDayFormat, true);
    return !gregorian || *gregorian > clock_.now() || (earliest && *gregorian < *earliest);
}

}  // namespace corvane::inventory
