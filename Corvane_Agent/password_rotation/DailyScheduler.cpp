#include "Corvane_Agent/password_rotation/DailyScheduler.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/password_rotation/PasswordRotationLimits.h"
#include "platform/base/SharedInstance.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane {
namespace {

namespace limits = password_rotation_limits;

constexpr std::array<std::string_view, 4> kScheduleNames = {"DailyTrigger", "DailyMidNightTrigger",
                                                            "HourlyTrigger", "TwelveHourTrigger"};

struct BuiltIn {
    DailyScheduler::scheduleName name;
    const char* event;
    DailyScheduler::Scheduler::TimeModel startTime;
    std::int64_t triggerEvery;
};

constexpr BuiltIn kBuiltIns[] = {
    {DailyScheduler::scheduleName::DailyTrigger, "DAILY_TRIGGER_FIRED",
     DailyScheduler::Scheduler::TimeModel::Random, 1440},
    {DailyScheduler::scheduleName::DailyMidNightTrigger, "DAILY_MIDNIGHT_TRIGGER_FIRED",
     DailyScheduler::Scheduler::TimeModel::At12, 1440},
    {DailyScheduler::scheduleName::HourlyTrigger, "HOURLY_TRIGGER_FIRED",
     DailyScheduler::Scheduler::TimeModel::Random, 60},
    {DailyScheduler::scheduleName::TwelveHourTrigger, "TWELVE_HOUR_TRIGGER_FIRED",
     DailyScheduler::Scheduler::TimeModel::now, 720},
};

SharedInstance<DailyScheduler> sharedScheduler("DailyScheduler::shared()");

}  // namespace

std::string_view DailyScheduler::rawValue(scheduleName name) {
    return kScheduleNames.at(static_cast<std::size_t>(name));
}

std::optional<DailyScheduler::scheduleName> DailyScheduler::scheduleNameFromRawValue(
    std::string_view raw) {
    for (std::size_t i = 0; i < kScheduleNames.size(); ++i) {
        if (kScheduleNames[i] == raw) {
            return static_cast<scheduleName>(i);
        }
    }
    return std::nullopt;
}

// ---- Scheduler ----

DailyScheduler::Scheduler::Scheduler(Services services, std::string name, std::string event,
                                     TimeModel startTime, std::int64_t triggerEvery,
                                     bool triggerImmediatelyOnWake, bool triggerOnScheduler,
                                     bool discardAfterTrigger)
    : name(std::move(name)),
      event(std::move(event)),
      startTime(startTime),
      triggerEvery(triggerEvery),
      triggerImmediatelyOnWake(triggerImmediatelyOnWake),
      triggerOnScheduler(triggerOnScheduler),
      discardAfterTrigger(discardAfterTrigger),
      lastTriggerKey("DailyScheduler_" + this->name + "_lastTriggerAt"),
      nextTriggerKey("DailyScheduler_" + this->name + "_nextTriggerAt"),
      services_(std::move(services)),
      calendar_(services_.timeZoneId),
      dates_(services_.clock, services_.timeZoneId) {
    services_.plist.start({std::string(kSettingsPlistName)}, false);
}

bool DailyScheduler::Scheduler::hasUsablePeriod() const {
    return triggerEvery >= limits::kMinTriggerEveryMinutes &&
           triggerEvery <= limits::kMaxTriggerEveryMinutes;
}

DailyScheduler::TimePoint DailyScheduler::Scheduler::plusPeriod(TimePoint instant) const {
    const Clock::Duration period = std::chrono::minutes(triggerEvery);
    // Saturates instead of overflowing for an instant near the end of what the clock holds.
    if (instant.time_since_epoch() > Clock::Duration::max() - period) {
        return TimePoint::max();
    }
    return instant + period;
}

std::string DailyScheduler::Scheduler::describe(TimePoint instant) const {
    return plistDescription(PlistValue(instant)) +
           " (Local: " + dates_.stringFromDate(instant, false) + ")";
}

void DailyScheduler::Scheduler::schedule() {
    if (!hasUsablePeriod()) {
        LOG_ERROR("Trigger " + name + " not scheduled: its period of " +
                  std::to_string(triggerEvery) + " minutes is not usable.");
        return;
    }
    const TimePoint now = services_.clock.now();
    const auto next = getNextTriggerTimeFromPlist();
    TimePoint target;
    if (next && *next > now) {
        target = *next;
    } else if (triggerOnScheduler) {
        LOG_INFO("First trigger for " + name +
                 " will happen immediately as triggerOnScheduler is true.");
        replaceTimer(std::nullopt);
        triggerEvent();
        return;
    } else {
        target = calculateNextTriggerTime().value_or(now);
        setNextTriggerTimeInPlist(target);
    }
    const Clock::Duration delay = target - now;
    LOG_INFO("Next trigger for " + name + " scheduled at: " + describe(target));
    replaceTimer(delay);
}

std::optional<DailyScheduler::TimePoint> DailyScheduler::Scheduler::calculateNextTriggerTime() {
    const TimePoint now = services_.clock.now();
    switch (startTime) {
        case TimeModel::At12:
            return calculateAt12(now);
        case TimeModel::Random:
            return calculateRandom(now);
        case TimeModel::now:
            return calculateNow(now);
    }
    return std::nullopt;
}

// Minutes have a fixed length in the Gregorian calendar, so adding the period "by the calendar"
// and "as an interval" give the same instant: both use plusPeriod.
std::optional<DailyScheduler::TimePoint> DailyScheduler::Scheduler::calculateNow(
    TimePoint now) const {
    const auto last = getLastTriggerTimeFromPlist();
    const TimePoint candidate = plusPeriod(last ? *last : now);
    return now < candidate ? candidate : plusPeriod(candidate);
}

std::optional<DailyScheduler::TimePoint> DailyScheduler::Scheduler::calculateAt12(
    TimePoint now) const {
    const auto startOfToday = calendar_.startOfDay(now);
    if (!startOfToday) {
        return std::nullopt;
    }
    const auto last = getLastTriggerTimeFromPlist();
    const TimePoint candidate = last ? plusPeriod(*last) : *startOfToday;
    return now < candidate ? candidate : plusPeriod(candidate);
}

std::optional<DailyScheduler::TimePoint> DailyScheduler::Scheduler::calculateRandom(
    TimePoint now) const {
    std::optional<TimePoint> date;
    if (!getNextTriggerTimeFromPlist()) {
        const auto hour = drawUniformIndex(services_.random, 24);
        const auto minute = drawUniformIndex(services_.random, 60);
        if (!hour || !minute) {
            LOG_ERROR("No random time of day for " + name + ": the random source failed.");
            return std::nullopt;
        }
        date = calendar_.timeOfDay(now, static_cast<int>(*hour), static_cast<int>(*minute), 0);
    } else if (const auto last = getLastTriggerTimeFromPlist()) {
        return plusPeriod(*last);
    } else {
        LOG_INFO("Unable to find next trigger time");
        date = calendar_.startOfDay(now);
    }
    if (!date) {
        return std::nullopt;
    }
    return now < *date ? *date : plusPeriod(*date);
}

void DailyScheduler::Scheduler::triggerEvent() {
    const TimePoint now = services_.clock.now();
    LOG_INFO("Triggered event " + event + " at: " + describe(now));
    services_.notifications.post(event);
    setLastTriggerTimeInPlist(now);
    setNextTriggerTimeInPlist(plusPeriod(now));
    if (discardAfterTrigger) {
        removeFromPlist();
        replaceTimer(std::nullopt);
        LOG_INFO("Scheduler " + name +
                 " is set to discard after trigger. Plist data cleared and timer invalidated.");
    } else {
        schedule();
    }
}

bool DailyScheduler::Scheduler::checkAndTriggerIfRequired() {
    const TimePoint now = services_.clock.now();
    const auto next = getNextTriggerTimeFromPlist();
    if (!next) {
        LOG_INFO("No next trigger time found for " + name + ". Scheduling now.");
        schedule();
        return false;
    }
    if (now < *next) {
        LOG_INFO("No missed trigger for " + name + "." + " Next trigger is at: " + describe(*next));
        schedule();
        return false;
    }
    handleMissedTrigger();
    return true;
}

void DailyScheduler::Scheduler::handleMissedTrigger() {
    if (triggerImmediatelyOnWake) {
        LOG_INFO("Missed trigger for " + name +
                 ". Triggering immediately as triggerImmediatelyOnWake is true.");
        triggerEvent();
        return;
    }
    LOG_INFO("Missed trigger for " + name + ". Rescheduling as triggerImmediatelyOnWake is false.");
    if (const auto next = calculateNextTriggerTime()) {
        setNextTriggerTimeInPlist(*next);
    }
    schedule();
}

std::optional<DailyScheduler::TimePoint> DailyScheduler::Scheduler::readInstant(
    const std::string& key) const {
    const auto stored = services_.plist.getValue(key, std::string(kSettingsPlistName));
    if (!stored) {
        return std::nullopt;
    }
    const auto* date = stored->getIf<PlistValue::Date>();
    // A stored date may lie beyond what the clock's nanoseconds hold (before 1677 or after 2262):
    // such a date is no instant the schedule can keep.
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    constexpr auto kLatest = duration_cast<microseconds>(TimePoint::duration::max());
    constexpr auto kEarliest = duration_cast<microseconds>(TimePoint::duration::min());
    if (date == nullptr || date->time_since_epoch() >= kLatest ||
        date->time_since_epoch() <= kEarliest) {
        return std::nullopt;
    }
    return std::chrono::time_point_cast<TimePoint::duration>(*date);
}

void DailyScheduler::Scheduler::writeInstant(const std::string& key, TimePoint instant,
                                             const char* failure) {
    services_.plist.addValue(
        PlistValue(instant), key, std::string(kSettingsPlistName),
        [failure](std::optional<PlistStoreError> error) {
            if (error) {
                LOG_ERROR(std::string(failure) + std::string(plistStoreErrorName(*error)));
            }
        });
}

void DailyScheduler::Scheduler::setLastTriggerTimeInPlist(std::optional<TimePoint> instant) {
    if (instant) {
        writeInstant(lastTriggerKey, *instant, "Failed to save last trigger time to plist: ");
    }
}

void DailyScheduler::Scheduler::setNextTriggerTimeInPlist(std::optional<TimePoint> instant) {
    if (instant) {
        writeInstant(nextTriggerKey, *instant, "Failed to save next trigger time to plist: ");
    }
}

std::optional<DailyScheduler::TimePoint> DailyScheduler::Scheduler::getLastTriggerTimeFromPlist()
    const {
    return readInstant(lastTriggerKey);
}

std::optional<DailyScheduler::TimePoint> DailyScheduler::Scheduler::getNextTriggerTimeFromPlist()
    const {
    return readInstant(nextTriggerKey);
}

void DailyScheduler::Scheduler::removeFromPlist() {
    for (const std::string& key : {lastTriggerKey, nextTriggerKey}) {
        services_.plist.removeKeyValuePair(
            key, std::string(kSettingsPlistName), [&key](std::optional<PlistStoreError> error) {
                if (error) {
                    LOG_ERROR("Failed to remove " + key +
                              " from plist: " + std::string(plistStoreErrorName(*error)));
                }
            });
    }
}

void DailyScheduler::Scheduler::invalidate() {
    replaceTimer(std::nullopt);
}

void DailyScheduler::Scheduler::replaceTimer(std::optional<Clock::Duration> delay) {
    std::uint64_t arming = 0;
    {
        std::lock_guard lock(mutex_);
        arming = ++armings_;
    }
    if (services_.queue.isCurrent()) {
        replaceTimerOnQueue(arming, delay);
        return;
    }
    services_.queue.async([weak = serviceWeak(*this), arming, delay] {
        if (const auto self = weak.lock()) {
            self->replaceTimerOnQueue(arming, delay);
        }
    });
}

void DailyScheduler::Scheduler::replaceTimerOnQueue(std::uint64_t arming,
                                                    std::optional<Clock::Duration> delay) {
    std::lock_guard lock(mutex_);
    if (arming != armings_) {
        return;  // a later replacement was asked for and will run after this one
    }
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    if (delay) {
        timer_ = DispatchTimer::oneShot(services_.clock, services_.queue, *delay,
                                        [weak = serviceWeak(*this)] {
                                            if (const auto self = weak.lock()) {
                                                self->triggerEvent();
                                            }
                                        });
    }
}

// ---- DailyScheduler ----

DailyScheduler::DailyScheduler(Services services) : services_(std::move(services)) {
    for (const BuiltIn& builtIn : kBuiltIns) {
        defaultScedules_.emplace_back(
            builtIn.name, std::make_shared<Scheduler>(
                              services_, std::string(rawValue(builtIn.name)), builtIn.event,
                              builtIn.startTime, builtIn.triggerEvery, true, false, false));
    }
    for (const auto& [name, scheduler] : defaultScedules_) {
        registerScheduler(scheduler->name, scheduler, true);
    }
}

DailyScheduler::~DailyScheduler() = default;

DailyScheduler& DailyScheduler::shared() {
    return *sharedScheduler.get();
}

void DailyScheduler::setShared(std::shared_ptr<DailyScheduler> scheduler) {
    sharedScheduler.set(std::move(scheduler));
}

void DailyScheduler::releaseShared(const DailyScheduler* scheduler) {
    sharedScheduler.release(scheduler);
}

bool DailyScheduler::registerScheduler(const std::string& name,
                                       std::shared_ptr<Scheduler> scheduler, bool schedule) {
    LOG_INFO("Registering: " + name);
    if (!scheduler->hasUsablePeriod()) {
        LOG_ERROR("Refusing trigger " + name + ": its period of " +
                  std::to_string(scheduler->triggerEvery) + " minutes lies outside " +
                  std::to_string(limits::kMinTriggerEveryMinutes) + " to " +
                  std::to_string(limits::kMaxTriggerEveryMinutes) + " minutes.");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        bool present = false;
        for (const auto& entry : schedules_) {
            present = present || entry.first == name;
        }
        if (present) {
            LOG_INFO("Scheduler with name " + name +
                     " already exists. Updating existing scheduler.");
        } else {
            schedules_.emplace_back(name, scheduler);
        }
    }
    if (schedule) {
        scheduler->schedule();
    }
    return true;
}

void DailyScheduler::deregister(const std::string& name) {
    LOG_INFO("Request for deregistering: " + name);
    std::shared_ptr<Scheduler> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = schedules_.begin(); it != schedules_.end(); ++it) {
            if (it->first == name) {
                removed = std::move(it->second);
                schedules_.erase(it);
                break;
            }
        }
    }
    if (!removed) {
        return;
    }
    LOG_INFO("Deregistering: " + name);
    // Whoever registered it may still hold the trigger: without this its timer would fire again
    // and write back the instants just removed.
    removed->invalidate();
    removed->removeFromPlist();
}

void DailyScheduler::onSystemWakeUp() {
    LOG_INFO("System wake-up detected. Checking for missed triggers.");
    for (const auto& [name, scheduler] : schedules()) {
        scheduler->checkAndTriggerIfRequired();
    }
}

DailyScheduler::Table DailyScheduler::schedules() const {
    std::lock_guard lock(mutex_);
    return schedules_;
}

std::optional<DailyScheduler::Entry> DailyScheduler::scheduledEntry(const Table& schedules,
                                                                    scheduleName name) {
    for (const auto& entry : schedules) {
        if (entry.first == rawValue(name)) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace corvane
