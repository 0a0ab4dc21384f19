#pragma once

#include <optional>
#include <string>

// What the app service uses of two neighbours that live elsewhere: the app store's client
// identity and the daily scheduler of named triggers. A service made without them has no identity
// and observes no schedule.
namespace corvane::apps {

// The app store's client identity.
class AppStoreIdentitySource {
  public:
    virtual ~AppStoreIdentitySource() = default;
    // Looks for the identity; called once when the app service is made.
    virtual void searchIdentity() = 0;
    // The daily expiry check; must not block its caller.
    virtual void dailyStep() = 0;
};

// The daily scheduler's table.
class DailyTriggerSchedule {
  public:
    virtual ~DailyTriggerSchedule() = default;
    // The event that the schedule of `kind` posts when it fires; none without such a schedule.
    virtual std::optional<std::string> scheduledEvent(const std::string& kind) const = 0;
};

}  // namespace corvane::apps
