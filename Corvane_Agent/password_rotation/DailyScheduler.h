#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/core/SecureRandom.h"
#include "platform/datetime/GregorianCalendar.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/notify/NotificationCenter.h"

// Named repeating triggers. Each trigger (a Scheduler) is a one-shot timer on the services' queue
// that is armed again after every firing and posts its notification, without user information,
// on the thread that fires it: the services' queue for timer firings. The agent's queue is the
// password rotation's own, never the main queue, so a held display delays no rotation. Four
// built-in triggers exist from the construction of a DailyScheduler on; other code registers its
// own.
//
// What survives a restart: the instants of each trigger's last and next firing, kept unenciphered
// as dates in the settings plist under "DailyScheduler_" + name + "_lastTriggerAt" and
// "_nextTriggerAt" (each write replaces the file atomically, see PlistStore). The next start arms
// a trigger for a stored next instant that still lies ahead; otherwise it computes a new one from
// the stored last instant, and one already past fires at the next turn of the queue. A firing
// missed during sleep is made by onSystemWakeUp.
//
// Thread-safety: every operation may be called from any thread. The table is guarded by the
// DailyScheduler's mutex, each trigger's timer by the trigger's own mutex; neither lock is held
// while a notification is posted, so observers may register and deregister. Timers are created
// and cancelled on the services' queue only (posted there from other threads); of several
// schedulings of one trigger racing each other the last one wins, so each trigger holds at most one
// armed timer. Lock order: the table's mutex is never held while a trigger's is taken.
namespace corvane {

class DailyScheduler {
  public:
    using TimePoint = Clock::TimePoint;

    // What the triggers run on; the referenced objects must outlive every trigger made with them.
    struct Services {
        Clock& clock;
        // Timers are armed and fire on it; a serial queue (or the main queue).
        DispatchQueue& queue;
        NotificationCenter& notifications;
        // Holds the instants in the settings plist (kSettingsPlistName).
        PlistStore& plist;
        // Draws the random time of day of the Random triggers.
        SecureRandom& random;
        // Local days and the log's local texts; "" is the environment's zone (TZ).
        std::string timeZoneId;
    };

    // The built-in triggers; their raw values are their names.
    enum class scheduleName {
        DailyTrigger,
        DailyMidNightTrigger,
        HourlyTrigger,
        TwelveHourTrigger
    };
    static std::string_view rawValue(scheduleName name);
    // None for a text that names no built-in trigger.
    static std::optional<scheduleName> scheduleNameFromRawValue(std::string_view raw);

    class Scheduler : public std::enable_shared_from_this<Scheduler> {
      public:
        // How the next firing is computed when no future one is stored: from the start of the
        // day, from a random time of day, or from the present moment.
        enum class TimeModel { At12, Random, now };

        // Arms nothing. Make it with std::make_shared: its timer holds it weakly, and a timer
        // whose trigger is gone does nothing.
        Scheduler(Services services, std::string name, std::string event, TimeModel startTime,
                  std::int64_t triggerEvery, bool triggerImmediatelyOnWake, bool triggerOnScheduler,
                  bool discardAfterTrigger);
        Scheduler(const Scheduler&) = delete;
        Scheduler& operator=(const Scheduler&) = delete;

        const std::string name;
        const std::string event;
        const TimeModel startTime;
        const std::int64_t triggerEvery;  // minutes
        const bool triggerImmediatelyOnWake;
        // The first scheduling fires at once instead of arming a timer.
        const bool triggerOnScheduler;
        const bool useGregorianCalendar = true;
        // Fires once, then forgets its stored instants.
        const bool discardAfterTrigger;
        const std::string lastTriggerKey;
        const std::string nextTriggerKey;

        // Whether the period lies within the bounds of PasswordRotationLimits.h.
        bool hasUsablePeriod() const;

        // Arms the timer for the stored next instant when it lies ahead, else for a newly computed
        // one (stored first), or fires at once when triggerOnScheduler asks for it. A trigger
        // without a usable period logs an ERROR line and stays idle.
        void schedule();
        // The next firing by startTime; none when the calendar cannot build the date.
        std::optional<TimePoint> calculateNextTriggerTime();
        std::optional<TimePoint> calculateNow(TimePoint now) const;
        std::optional<TimePoint> calculateAt12(TimePoint now) const;
        std::optional<TimePoint> calculateRandom(TimePoint now) const;
        // Posts `event`, stores the firing instant as the last and it plus the period as the
        // next, then arms again, or forgets the instants and disarms when discardAfterTrigger.
        void triggerEvent();
        // True when the stored next instant is now or past and the missed firing was handled;
        // false when the trigger was only scheduled.
        bool checkAndTriggerIfRequired();
        // Fires at once (triggerImmediatelyOnWake) or computes and arms the next firing.
        void handleMissedTrigger();
        void setLastTriggerTimeInPlist(std::optional<TimePoint> instant);
        void setNextTriggerTimeInPlist(std::optional<TimePoint> instant);
        std::optional<TimePoint> getLastTriggerTimeFromPlist() const;
        std::optional<TimePoint> getNextTriggerTimeFromPlist() const;
        void removeFromPlist();
        // Cancels the armed timer, if any.
        void invalidate();

      private:
        TimePoint plusPeriod(TimePoint instant) const;
        std::optional<TimePoint> readInstant(const std::string& key) const;
        void writeInstant(const std::string& key, TimePoint instant, const char* failure);
        std::string describe(TimePoint instant) const;
        // Replaces the timer on the services' queue: a new one after `delay`, or none.
        void replaceTimer(std::optional<Clock::Duration> delay);
        void replaceTimerOnQueue(std::uint64_t arming, std::optional<Clock::Duration> delay);

        const Services services_;
        const GregorianCalendar calendar_;
        const DateUtil dates_;
        std::mutex mutex_;
        std::shared_ptr<DispatchTimer> timer_;  // guarded by mutex_; touched on the queue
        // Guarded by mutex_: counts the timer replacements asked for; a replacement posted to the
        // queue that is no longer the latest does nothing.
        std::uint64_t armings_ = 0;
    };

    // A registered trigger under its name.
    using Entry = std::pair<std::string, std::shared_ptr<Scheduler>>;
    // In the order of registration.
    using Table = std::vector<Entry>;

    // Creates the four built-in triggers and registers and schedules each, in the order
    // DailyTrigger, DailyMidNightTrigger, HourlyTrigger, TwelveHourTrigger.
    explicit DailyScheduler(Services services);
    ~DailyScheduler();
    DailyScheduler(const DailyScheduler&) = delete;
    DailyScheduler& operator=(const DailyScheduler&) = delete;

    // The instance the wiring installed with setShared; used before that, it stops the process
    // (a programming error).
    static DailyScheduler& shared();
    static void setShared(std::shared_ptr<DailyScheduler> scheduler);
    // Drops the shared instance when it is `scheduler` (its owner is going away).
    static void releaseShared(const DailyScheduler* scheduler);

    const Services& services() const { return services_; }

    // Enters `scheduler` under `name` (a name already present keeps its entry) and schedules the
    // scheduler passed in when `schedule` asks for it. A trigger whose period is not usable is
    // refused with an ERROR line naming it: nothing is entered, armed or stored. (`register` is a
    // keyword of the language.)
    bool registerScheduler(const std::string& name, std::shared_ptr<Scheduler> scheduler,
                           bool schedule);
    // Takes the named trigger out of the table, disarms it and removes its two stored instants;
    // an unknown name only logs the request.
    void deregister(const std::string& name);
    // Checks every trigger registered when the pass starts for a missed firing, in table order.
    void onSystemWakeUp();

    // A copy of the table.
    Table schedules() const;
    // The first entry of `schedules` whose name is the built-in trigger's raw value.
    static std::optional<Entry> scheduledEntry(const Table& schedules, scheduleName name);

  private:
    const Services services_;
    mutable std::mutex mutex_;
    Table schedules_;  // guarded by mutex_
    // The built-in triggers; fixed after construction.
    std::vector<std::pair<scheduleName, std::shared_ptr<Scheduler>>> defaultScedules_;
};

}  // namespace corvane
