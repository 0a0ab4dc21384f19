#pragma once

#include <string>

#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "platform/dispatch/Clock.h"

// The start-up rewrite of the analytics streams' last handled days. Days are stored in the
// Gregorian calendar; a day stored under another calendar (a year such as 2567) is rewritten, and
// on a Mac whose calendar is not Gregorian every open usage session is deleted.
//
// Thread-safety: may be called from any thread; it keeps no state.
namespace corvane::inventory {

class AnalyticsService {
  public:
    AnalyticsService(AnalyticsHelper& analytics, const DateUtil& dates, const Clock& clock)
        : analytics_(analytics), dates_(dates), clock_(clock) {}

    void updateAnalyticstDateToGregorian(const std::string& key);

  private:
    // Whether `day`, read as a Gregorian day, cannot be one this agent stored: after today or
    // before 2000-01-01 (or not readable at all).
    bool storedInAnotherCalendar(const std::string& day) const;

    AnalyticsHelper& analytics_;
    const DateUtil& dates_;
    const Clock& clock_;
};

}  // namespace corvane::inventory
