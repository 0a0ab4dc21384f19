#include "Corvane_Agent/password_rotation/DailyScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/Corvane_Agent/core/ScriptedSecureRandom.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/HeldMainQueue.h"
#include "tests/support/MainLoop.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::minutes;
using std::chrono::seconds;
using TimePoint = Clock::TimePoint;
using Scheduler = DailyScheduler::Scheduler;

// 2024-03-05 10:00:00 in Berlin (UTC+1, no change of offset that week).
const TimePoint kStart(seconds(1709629200));
constexpr const char* kZone = "Europe/Berlin";

TimePoint localTime(int dayOffset, int hour, int minute) {
    // Midnight of 2024-03-05 in Berlin is 2024-03-04 23:00 UTC.
    const TimePoint midnight(seconds(1709593200));
    return midnight + std::chrono::hours(24 * dayOffset + hour) + minutes(minute);
}

// A manual clock that can also sleep: time moves on without any timer firing, as a machine's
// timers stand still while it sleeps. Deadlines are handed to the inner clock shifted by the time
// slept, so a timer armed before a sleep is due at once afterwards.
class SleepingClock : public Clock {
  public:
    explicit SleepingClock(TimePoint start) : inner_(start) {}
    TimePoint now() const override { return inner_.now() + slept_.load(); }
    void sleepFor(Duration duration) override { inner_.sleepFor(duration); }
    TimerId callAt(TimePoint when, std::function<void()> fire) override {
        return inner_.callAt(when - slept_.load(), std::move(fire));
    }
    void cancel(TimerId id) override { inner_.cancel(id); }

    void sleep(Duration duration) { slept_ = slept_.load() + duration; }
    // Advances and runs the main-queue work that the firings queued.
    void advance(Duration duration) {
        inner_.advance(duration);
        pumpMainUntilIdle();
    }
    // Advances without running the main queue.
    void advanceOnly(Duration duration) { inner_.advance(duration); }
    std::size_t armedTimers() const { return inner_.pendingCount(); }

  private:
    ManualClock inner_;
    std::atomic<Duration> slept_{Duration::zero()};
};

class DailySchedulerTest : public SettingsTest {
  protected:
    DailySchedulerTest() {
        installBundle();
        fired_ = std::make_shared<std::vector<std::string>>();
        for (const char* event :
             {"DAILY_TRIGGER_FIRED", "DAILY_MIDNIGHT_TRIGGER_FIRED", "HOURLY_TRIGGER_FIRED",
              "TWELVE_HOUR_TRIGGER_FIRED", "CUSTOM_FIRED"}) {
            notifications_.addObserver(event, nullptr, [this](const Notification& n) {
                // Timer firings run on the main loop; a wake check fires on its caller's thread.
                EXPECT_TRUE(isMainThread() || !firingsOnMainOnly_) << n.name;
                EXPECT_TRUE(n.userInfo.is_null()) << n.name;
                std::lock_guard lock(firedMutex_);
                fired_->push_back(n.name);
            });
        }
    }
    ~DailySchedulerTest() override {
        scheduler_.reset();
        pumpMainUntilIdle();
    }

    DailyScheduler::Services services() {
        return {clock_, DispatchQueue::main(), notifications_, plist_, random_, kZone};
    }
    // Daily at 14:30 local, hourly at 08:15 local (already past twice over at 10:00).
    void scriptFirstStartDraws() {
        for (const auto& [index, size] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                 {14, 24}, {30, 60}, {8, 24}, {15, 60}}) {
            random_.push(wordForIndex(index, size));
        }
    }
    void start() {
        scheduler_ = std::make_unique<DailyScheduler>(services());
        pumpMainUntilIdle();
    }
    std::shared_ptr<Scheduler> custom(std::int64_t every, bool discard = false,
                                      const std::string& name = "Custom") {
        return std::make_shared<Scheduler>(services(), name, "CUSTOM_FIRED",
                                           Scheduler::TimeModel::now, every, true, false, discard);
    }
    std::optional<TimePoint> stored(const std::string& name, const char* which) const {
        const auto content = readWorking();
        const std::string key = "DailyScheduler_" + name + "_" + which + "TriggerAt";
        if (!content || !content->count(key)) {
            return std::nullopt;
        }
        const auto* date = content->at(key).getIf<PlistValue::Date>();
        return date ? std::optional<TimePoint>(*date) : std::nullopt;
    }
    std::vector<std::string> fired() {
        std::lock_guard lock(firedMutex_);
        return *fired_;
    }
    int firedCount(const std::string& event) {
        const auto all = fired();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }

    SleepingClock clock_{kStart};
    NotificationCenter notifications_;
    PlistStore plist_;
    ScriptedSecureRandom random_;
    std::unique_ptr<DailyScheduler> scheduler_;
    std::atomic<bool> firingsOnMainOnly_{true};
    std::mutex firedMutex_;
    std::shared_ptr<std::vector<std::string>> fired_;  // guarded by firedMutex_
};

TEST_F(DailySchedulerTest, FirstStartArmsTheBuiltInTriggersFromTheDrawnTimes) {
    scriptFirstStartDraws();
    scheduler_ = std::make_unique<DailyScheduler>(services());
    // Before the main loop turns: the computed instants are stored, nothing has fired.
    EXPECT_EQ(stored("DailyTrigger", "next"), localTime(0, 14, 30));
    EXPECT_EQ(stored("HourlyTrigger", "next"), localTime(0, 9, 15));  // 08:15 + 60, still past
    EXPECT_EQ(stored("DailyMidNightTrigger", "next"), localTime(1, 0, 0));
    EXPECT_EQ(stored("TwelveHourTrigger", "next"), kStart + minutes(720));
    for (const char* name :
         {"DailyTrigger", "HourlyTrigger", "DailyMidNightTrigger", "TwelveHourTrigger"}) {
        EXPECT_FALSE(stored(name, "last")) << name;
        EXPECT_TRUE(log_->contains(std::string("Registering: ") + name)) << name;
    }
    EXPECT_TRUE(fired().empty());

    // The hourly time still past fires at the next turn of the main loop.
    pumpMainUntilIdle();
    EXPECT_EQ(fired(), std::vector<std::string>{"HOURLY_TRIGGER_FIRED"});
    EXPECT_EQ(stored("HourlyTrigger", "last"), kStart);
    EXPECT_EQ(stored("HourlyTrigger", "next"), kStart + minutes(60));
    EXPECT_TRUE(
        log_->contains("Next trigger for DailyTrigger scheduled at: 2024-03-05 13:30:00 "
                       "+0000 (Local: "));
}

TEST_F(DailySchedulerTest, EachFiringStoresItsInstantAndTheNextOneExactlyAPeriodLater) {
    scriptFirstStartDraws();
    start();
    clock_.advance(localTime(0, 14, 30) - kStart - 1s);
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 0);
    clock_.advance(1s);
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 1);
    EXPECT_EQ(stored("DailyTrigger", "last"), localTime(0, 14, 30));
    EXPECT_EQ(stored("DailyTrigger", "next"), localTime(0, 14, 30) + minutes(1440));
    EXPECT_TRUE(
        log_->contains("Triggered event DAILY_TRIGGER_FIRED at: 2024-03-05 13:30:00 +0000"));

    // The next firing follows at the stored instant.
    clock_.advance(minutes(1440) - 1s);
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 1);
    clock_.advance(1s);
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 2);
    EXPECT_EQ(firedCount("DAILY_MIDNIGHT_TRIGGER_FIRED"), 1);
    EXPECT_EQ(firedCount("TWELVE_HOUR_TRIGGER_FIRED"), 1);
    EXPECT_EQ(clock_.armedTimers(), 4u);
}

// What a restart does with stored instants: a next instant ahead is kept as it is; a past one is
// computed again from the last firing.
TEST_F(DailySchedulerTest, RestartRearmsFromTheStoredInstants) {
    struct Case {
        const char* name;
        const char* event;
        std::int64_t period;
        std::optional<TimePoint> last;
        std::optional<TimePoint> next;
        bool firesAtStart;
        TimePoint armedFor;  // the stored next instant after start (before any firing)
    };
    const TimePoint ahead = kStart + minutes(7);
    const auto ago = [](std::int64_t periods10ths, std::int64_t period) {
        return kStart - minutes(period * periods10ths / 10);
    };
    const std::vector<Case> cases = {
        {"DailyTrigger", "DAILY_TRIGGER_FIRED", 1440, ago(10, 1440), ahead, false, ahead},
        // A Random trigger whose next instant passed fires at start.
        {"HourlyTrigger", "HOURLY_TRIGGER_FIRED", 60, ago(25, 60), ago(15, 60), true, ago(15, 60)},
        // 1.5 periods since the last firing: armed for the following one.
        {"DailyMidNightTrigger", "DAILY_MIDNIGHT_TRIGGER_FIRED", 1440, ago(15, 1440), ago(5, 1440),
         false, ago(15, 1440) + minutes(2 * 1440)},
        // 2.5 periods: fires at start.
        {"TwelveHourTrigger", "TWELVE_HOUR_TRIGGER_FIRED", 720, ago(25, 720), ago(15, 720), true,
         ago(25, 720) + minutes(2 * 720)},
    };
    PlistDictionary content;
    for (const auto& c : cases) {
        if (c.last) {
            content["DailyScheduler_" + std::string(c.name) + "_lastTriggerAt"] =
                PlistValue(*c.last);
        }
        content["DailyScheduler_" + std::string(c.name) + "_nextTriggerAt"] = PlistValue(*c.next);
    }
    content["OtherSetting"] = PlistValue(std::string("kept"));
    writeWorking(PlistValue(content));

    scheduler_ = std::make_unique<DailyScheduler>(services());
    for (const auto& c : cases) {
        EXPECT_EQ(stored(c.name, "next"), c.armedFor) << c.name;
    }
    pumpMainUntilIdle();
    for (const auto& c : cases) {
        EXPECT_EQ(firedCount(c.event), c.firesAtStart ? 1 : 0) << c.name;
        if (!c.firesAtStart) {
            EXPECT_EQ(stored(c.name, "next"), c.armedFor) << c.name;
        }
    }
    EXPECT_EQ(random_.drawn(), 0);
    clock_.advance(minutes(7) - 1s);
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 0);
    clock_.advance(1s);
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 1);
}

// Stored dates can lie beyond what the clock's nanoseconds hold; such an instant reads as none.
TEST_F(DailySchedulerTest, StoredInstantsBeyondTheClocksYearsReadAsNone) {
    using std::chrono::sys_days;
    using std::chrono::year_month_day;
    using namespace std::chrono;
    const auto inYear = [](int y) {
        return PlistValue(PlistValue::Date(sys_days(year_month_day(year(y), January, day(1)))));
    };
    PlistDictionary content;
    content["DailyScheduler_Custom_nextTriggerAt"] = inYear(2300);
    content["DailyScheduler_Custom_lastTriggerAt"] = inYear(1600);
    writeWorking(PlistValue(content));
    const auto trigger = custom(60);
    EXPECT_EQ(trigger->getNextTriggerTimeFromPlist(), std::nullopt);
    EXPECT_EQ(trigger->getLastTriggerTimeFromPlist(), std::nullopt);

    content["DailyScheduler_Custom_nextTriggerAt"] = inYear(2262);
    writeWorking(PlistValue(content));
    EXPECT_EQ(trigger->getNextTriggerTimeFromPlist(),
              TimePoint(sys_days(year_month_day(year(2262), January, day(1)))));
}

TEST_F(DailySchedulerTest, RestartWithEveryNextInstantAheadWritesNothing) {
    PlistDictionary content;
    for (const char* name :
         {"DailyTrigger", "DailyMidNightTrigger", "HourlyTrigger", "TwelveHourTrigger"}) {
        content["DailyScheduler_" + std::string(name) + "_nextTriggerAt"] =
            PlistValue(kStart + minutes(30));
    }
    writeWorking(PlistValue(content));
    const std::string bytes = workingBytes();
    const ino_t inode = workingInode();
    start();
    EXPECT_EQ(workingBytes(), bytes);
    EXPECT_EQ(workingInode(), inode);
    EXPECT_EQ(clock_.armedTimers(), 4u);
    clock_.advance(minutes(30));
    EXPECT_EQ(fired().size(), 4u);
}

TEST_F(DailySchedulerTest, WakeFiresMissedTriggersAndRearmsTheOthers) {
    scriptFirstStartDraws();
    start();  // hourly fired at 10:00, next 11:00; daily next 14:30
    const auto custom = this->custom(90);
    scheduler_->registerScheduler("Custom", custom, false);
    // Registered during the pass: not checked by it. Deregistered during it: still checked.
    notifications_.addObserver("HOURLY_TRIGGER_FIRED", nullptr, [this](const Notification&) {
        scheduler_->registerScheduler("Late", this->custom(30, false, "Late"), false);
        scheduler_->deregister("Custom");
    });

    clock_.sleep(3h);  // wakes at 13:00 local
    const TimePoint wake = clock_.now();
    DispatchQueue::main().async([this] { scheduler_->onSystemWakeUp(); });
    pumpMainUntilIdle();

    EXPECT_TRUE(log_->contains("System wake-up detected. Checking for missed triggers."));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Missed trigger for HourlyTrigger. Triggering immediately "
                          "as triggerImmediatelyOnWake is true."));
    EXPECT_FALSE(log_->contains("Missed trigger for DailyTrigger"));
    EXPECT_EQ(firedCount("HOURLY_TRIGGER_FIRED"), 2);
    EXPECT_EQ(stored("HourlyTrigger", "last"), wake);
    EXPECT_EQ(stored("HourlyTrigger", "next"), wake + minutes(60));
    EXPECT_EQ(stored("DailyTrigger", "next"), localTime(0, 14, 30));
    EXPECT_TRUE(log_->contains("No next trigger time found for Custom. Scheduling now."));
    EXPECT_FALSE(log_->contains("No next trigger time found for Late."));
    EXPECT_FALSE(log_->contains("Missed trigger for TwelveHourTrigger"));

    // The timers armed before the sleep were replaced: nothing fires until their new instants.
    clock_.advance(minutes(60) - 1s);
    EXPECT_EQ(firedCount("HOURLY_TRIGGER_FIRED"), 2);
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 0);
    clock_.advance(1s);
    EXPECT_EQ(firedCount("HOURLY_TRIGGER_FIRED"), 3);
    clock_.advance(minutes(30));
    EXPECT_EQ(firedCount("DAILY_TRIGGER_FIRED"), 1);
}

TEST_F(DailySchedulerTest, RegisterDeregisterAndDiscard) {
    scriptFirstStartDraws();
    start();
    const auto first = custom(45);
    EXPECT_TRUE(scheduler_->registerScheduler("Custom", first, true));
    const auto second = custom(45, true);
    EXPECT_TRUE(scheduler_->registerScheduler("Custom", second, true));
    EXPECT_TRUE(
        log_->contains("Scheduler with name Custom already exists. Updating existing scheduler."));
    const auto entry = [&](const std::string& name) {
        for (const auto& [entryName, scheduler] : scheduler_->schedules()) {
            if (entryName == name) {
                return scheduler;
            }
        }
        return std::shared_ptr<Scheduler>();
    };
    EXPECT_EQ(entry("Custom"), first);
    pumpMainUntilIdle();

    // The discarding trigger (armed although not entered) posts once and forgets its instants;
    // the entered one fires at the same instant and keeps its own.
    clock_.advance(minutes(45));
    EXPECT_EQ(firedCount("CUSTOM_FIRED"), 2);
    EXPECT_TRUE(
        log_->contains("Scheduler Custom is set to discard after trigger. Plist data cleared and "
                       "timer invalidated."));
    EXPECT_FALSE(stored("Custom", "next"));
    clock_.advance(minutes(45));
    EXPECT_EQ(firedCount("CUSTOM_FIRED"), 3);  // only the first is armed again

    const auto hourly = DailyScheduler::scheduledEntry(scheduler_->schedules(),
                                                       DailyScheduler::scheduleName::HourlyTrigger);
    ASSERT_TRUE(hourly);
    EXPECT_EQ(hourly->second->event, "HOURLY_TRIGGER_FIRED");

    // Deregistering removes that trigger's two keys, disarms it and leaves everything else.
    ASSERT_TRUE(stored("Custom", "last"));
    auto before = *readWorking();
    scheduler_->deregister("Custom");
    pumpMainUntilIdle();
    auto after = *readWorking();
    before.erase("DailyScheduler_Custom_lastTriggerAt");
    before.erase("DailyScheduler_Custom_nextTriggerAt");
    EXPECT_EQ(after, before);
    EXPECT_EQ(entry("Custom"), nullptr);
    EXPECT_TRUE(log_->contains("Deregistering: Custom"));
    clock_.advance(minutes(45));
    EXPECT_EQ(firedCount("CUSTOM_FIRED"), 3);

    scheduler_->deregister("Nobody");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Request for deregistering: Nobody"));
    EXPECT_FALSE(log_->contains("Deregistering: Nobody"));
    EXPECT_EQ(DailyScheduler::scheduleNameFromRawValue("Weekly"), std::nullopt);
}

TEST_F(DailySchedulerTest, PeriodsThatCannotBeTimedAreRefused) {
    scriptFirstStartDraws();
    start();
    const std::string bytes = workingBytes();
    const std::int64_t overflowing = std::numeric_limits<std::int64_t>::max() / 60 + 1;
    for (const std::int64_t every : {std::int64_t{0}, std::int64_t{-5}, overflowing}) {
        const std::string name = "Bad" + std::to_string(every);
        EXPECT_FALSE(scheduler_->registerScheduler(name, custom(every, false, name), true));
        EXPECT_TRUE(log_->has(LogLevel::ERROR, "Refusing trigger " + name + ": its period of " +
                                                   std::to_string(every) +
                                                   " minutes lies outside 1 to 153722867 minutes."))
            << every;
    }
    pumpMainUntilIdle();
    EXPECT_EQ(workingBytes(), bytes);
    EXPECT_EQ(scheduler_->schedules().size(), 4u);
    EXPECT_EQ(clock_.armedTimers(), 4u);
}

// Job handling registers and deregisters while the main loop fires triggers and runs the wake
// check: every trigger still ends with exactly one armed timer.
TEST_F(DailySchedulerTest, CallsFromFourThreadsLeaveOneTimerPerTrigger) {
    scriptFirstStartDraws();
    start();
    firingsOnMainOnly_ = false;
    std::vector<std::shared_ptr<Scheduler>> mine;
    for (int t = 0; t < 4; ++t) {
        mine.push_back(custom(5 + t, false, "T" + std::to_string(t)));
    }
    std::atomic<int> running{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto builtIn = scheduler_->schedules()[static_cast<std::size_t>(t)].second;
            for (int i = 0; i < 5; ++i) {
                scheduler_->registerScheduler(mine[t]->name, mine[t], true);
                builtIn->schedule();
                scheduler_->onSystemWakeUp();
                scheduler_->deregister(mine[t]->name);
            }
            scheduler_->registerScheduler(mine[t]->name, mine[t], true);
            --running;
        });
    }
    while (running.load() > 0) {
        clock_.advance(1min);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    pumpMainUntilIdle();
    EXPECT_EQ(scheduler_->schedules().size(), 8u);
    EXPECT_EQ(clock_.armedTimers(), 8u);
}

// The agent's triggers live on a serial queue: with the display's thread inside a main-queue block
// that does not end (a stopped X server), they are armed, fire and are armed again.
TEST_F(DailySchedulerTest, TriggersOnTheirOwnQueueFireWhileTheMainQueueIsHeld) {
    firingsOnMainOnly_ = false;
    const auto queue = DispatchQueue::serial("test.dailyScheduler");
    // A firing is three blocks deep: its arming, its firing and its arming again.
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            queue->sync([] {});
        }
    };
    corvane::testing::HeldMainQueue display;

    scriptFirstStartDraws();
    auto services = this->services();
    scheduler_ = std::make_unique<DailyScheduler>(
        DailyScheduler::Services{services.clock, *queue, services.notifications, services.plist,
                                 services.random, services.timeZoneId});
    settle();
    EXPECT_EQ(fired(), std::vector<std::string>{"HOURLY_TRIGGER_FIRED"});
    EXPECT_EQ(clock_.armedTimers(), 4u);
    clock_.advanceOnly(minutes(60));
    settle();
    EXPECT_EQ(firedCount("HOURLY_TRIGGER_FIRED"), 2);
    EXPECT_EQ(stored("HourlyTrigger", "last"), kStart + minutes(60));
    EXPECT_EQ(stored("HourlyTrigger", "next"), kStart + minutes(120));
    EXPECT_EQ(clock_.armedTimers(), 4u);

    display.release();
    scheduler_.reset();
    queue->sync([] {});
}

}  // namespace
}  // namespace corvane::testing
