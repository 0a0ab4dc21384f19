#include "Corvane_Agent/server/Reachability.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace reachability;
using Connection = Reachability::Connection;

TEST(ReachabilityRule, ConnectionAndTextFollowTheFlags) {
    const struct {
        std::optional<Flags> flags;
        Connection connection;
        const char* text;
    } cases[] = {
        {kReachable, Connection::wifi, "WiFi"},
        {kReachable | kConnectionRequired, Connection::unavailable, "No Connection"},
        {kReachable | kConnectionRequired | kConnectionOnDemand, Connection::wifi, "WiFi"},
        {kReachable | kConnectionRequired | kConnectionOnTraffic, Connection::wifi, "WiFi"},
        {kReachable | kConnectionRequired | kConnectionOnDemand | kInterventionRequired,
         Connection::unavailable, "No Connection"},
        {kReachable | kIsDirect | kIsLocalAddress | kTransientConnection, Connection::wifi, "WiFi"},
        {kConnectionOnDemand, Connection::unavailable, "No Connection"},
        {Flags{0}, Connection::unavailable, "No Connection"},
        {std::nullopt, Connection::unavailable, "No Connection"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(Reachability::connection(each.flags), each.connection)
            << (each.flags ? Reachability::flagsText(*each.flags) : "absent");
        EXPECT_EQ(Reachability::text(Reachability::connection(each.flags)), each.text);
    }
    EXPECT_EQ(Reachability::text(Connection::cellular), "Cellular");
}

TEST(ReachabilityRule, FlagsTextHasOneLetterPerBit) {
    EXPECT_EQ(Reachability::flagsText(0), "-- -------");
    EXPECT_EQ(Reachability::flagsText(kReachable), "-R -------");
    EXPECT_EQ(Reachability::flagsText(kReachable | kIsDirect), "-R ------d");
    EXPECT_EQ(Reachability::flagsText(kReachable | kConnectionRequired | kTransientConnection |
                                      kInterventionRequired | kConnectionOnTraffic |
                                      kConnectionOnDemand | kIsLocalAddress | kIsDirect),
              "-R ctiCDld");
}

// Every "reachabilityChanged" of the test's center, with the thread it arrived on.
class Announcements {
  public:
    explicit Announcements(NotificationCenter& center) : center_(center) {
        token_ = center.addObserver(Reachability::kChangedNotification, nullptr,
                                    [this](const Notification& note) {
                                        std::lock_guard lock(mutex_);
                                        senders_.push_back(Reachability::sender(note).get());
                                        onMain_.push_back(isMainThread());
                                        connections_.push_back(Reachability::connection(note));
                                    });
    }
    ~Announcements() { center_.removeObserver(token_); }

    std::size_t count() {
        testing::pumpMainUntilIdle();
        std::lock_guard lock(mutex_);
        return senders_.size();
    }
    std::vector<Reachability*> senders() {
        std::lock_guard lock(mutex_);
        return senders_;
    }
    std::vector<bool> onMain() {
        std::lock_guard lock(mutex_);
        return onMain_;
    }
    std::vector<Connection> connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }

  private:
    NotificationCenter& center_;
    ObserverToken token_ = 0;
    std::mutex mutex_;
    std::vector<Reachability*> senders_;   // guarded by mutex_
    std::vector<bool> onMain_;             // guarded by mutex_
    std::vector<Connection> connections_;  // guarded by mutex_
};

class ReachabilityMonitor : public ::testing::Test {
  protected:
    std::shared_ptr<Reachability> makeMonitor() {
        auto monitor = Reachability::make(
            &DispatchQueue::main(), [this] { return Result<std::shared_ptr<Target>>(target); },
            center);
        EXPECT_TRUE(monitor.ok());
        return monitor.value();
    }
    // The monitor's serial queue has taken in what was reported before.
    void settle(Reachability& monitor) { EXPECT_FALSE(monitor.refreshFlags()); }

    NotificationCenter center;
    Announcements announcements{center};
    std::shared_ptr<ManualTarget> target = std::make_shared<ManualTarget>();
};

TEST_F(ReachabilityMonitor, StartAnnouncesOnceOnTheMainQueueAlsoWithoutNetwork) {
    auto monitor = makeMonitor();
    EXPECT_EQ(monitor->description(), "unavailable flags");
    ASSERT_FALSE(monitor->startMonitoring());
    EXPECT_TRUE(monitor->notifierRunning());
    EXPECT_TRUE(target->hasCallback());
    EXPECT_TRUE(target->hasQueue());

    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 1; }));
    EXPECT_EQ(announcements.senders(), std::vector<Reachability*>{monitor.get()});
    EXPECT_EQ(announcements.onMain(), std::vector<bool>{true});
    EXPECT_EQ(announcements.connections(), std::vector<Connection>{Connection::unavailable});
    EXPECT_EQ(monitor->description(), "-- -------");

    ASSERT_FALSE(monitor->startMonitoring());
    EXPECT_EQ(announcements.count(), 1u) << "a second start posts nothing";
    EXPECT_EQ(target->getFlagsCalls(), 1);
}

TEST_F(ReachabilityMonitor, EveryChangedBitAnnouncesAndRepeatedFlagsDoNot) {
    target->report(kReachable);
    auto monitor = makeMonitor();
    ASSERT_FALSE(monitor->startMonitoring());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 1; }));

    const Flags reports[] = {kReachable, kReachable | kIsDirect, kReachable | kIsDirect, 0};
    for (const Flags flags : reports) {
        target->report(flags);
    }
    settle(*monitor);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() >= 3; }));
    EXPECT_EQ(announcements.count(), 3u);
    EXPECT_EQ(announcements.connections(),
              (std::vector<Connection>{Connection::wifi, Connection::unavailable,
                                       Connection::unavailable}))
        << "observers read the monitor's current connection";
    EXPECT_EQ(monitor->currentConnection(), Connection::unavailable);
}

TEST_F(ReachabilityMonitor, ListenersHearEachAnnouncedChange) {
    auto monitor = makeMonitor();
    std::vector<std::string> heard;
    monitor->setWhenReachable([&](Reachability&) { heard.push_back("reachable"); });
    monitor->setWhenUnreachable([&](Reachability&) { heard.push_back("unreachable"); });
    ASSERT_FALSE(monitor->startMonitoring());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 1; }));
    target->report(kReachable);
    // The report's callback holds the monitor while it runs; let it end before the monitor does.
    settle(*monitor);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"unreachable", "reachable"}));
}

TEST_F(ReachabilityMonitor, FailedStartReturnsItsStepAndLeavesTheTargetBare) {
    const struct {
        const char* domain;
        void (ManualTarget::*failure)(int);
        int errnoValue;
    } cases[] = {
        {Reachability::kUnableToSetCallback, &ManualTarget::failSetCallback, EPERM},
        {Reachability::kUnableToSetDispatchQueue, &ManualTarget::failSetDispatchQueue, EBUSY},
        {Reachability::kUnableToGetFlags, &ManualTarget::failGetFlags, ENOENT},
    };
    for (const auto& each : cases) {
        target = std::make_shared<ManualTarget>(kReachable);
        auto monitor = makeMonitor();
        ((*target).*each.failure)(each.errnoValue);
        const std::optional<Error> error = monitor->startMonitoring();
        ASSERT_TRUE(error) << each.domain;
        EXPECT_EQ(error->domain, each.domain);
        EXPECT_EQ(error->code, each.errnoValue);
        EXPECT_FALSE(monitor->notifierRunning()) << each.domain;
        EXPECT_FALSE(target->hasCallback()) << each.domain;
        EXPECT_FALSE(target->hasQueue()) << each.domain;
    }
    EXPECT_EQ(announcements.count(), 0u);
}

TEST_F(ReachabilityMonitor, UnreadableFlagsReadAsUnavailableAndKeepTheOldValue) {
    target->report(kReachable);
    auto monitor = makeMonitor();
    target->failGetFlags(EIO);
    EXPECT_EQ(monitor->currentConnection(), Connection::unavailable);
    EXPECT_FALSE(monitor->flags());

    target->failGetFlags(0);
    ASSERT_FALSE(monitor->startMonitoring());
    target->failGetFlags(EIO);
    const std::optional<Error> error = monitor->refreshFlags();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, Reachability::kUnableToGetFlags);
    EXPECT_EQ(monitor->flags(), kReachable);
    EXPECT_FALSE(monitor->notifierRunning());
}

TEST_F(ReachabilityMonitor, CallbackAfterTheMonitorIsGoneDoesNothing) {
    auto monitor = makeMonitor();
    ASSERT_FALSE(monitor->startMonitoring());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 1; }));
    const Target::Callback pending = target->lastCallback();
    target->report(kReachable);
    // The report's callback holds the monitor while it runs; let it end before the monitor does.
    settle(*monitor);
    monitor.reset();
    EXPECT_FALSE(target->hasCallback());
    pending(kReachable | kIsDirect);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(announcements.count(), 1u);
}

TEST_F(ReachabilityMonitor, MissingTargetFailsCreation) {
    const auto monitor = Reachability::make(
        &DispatchQueue::main(),
        [] {
            return Result<std::shared_ptr<Target>>(Error{kErrorDomain, ENOMEM, "no memory"});
        },
        center);
    ASSERT_FALSE(monitor.ok());
    EXPECT_EQ(monitor.error().domain, Reachability::kFailedToCreateWithAddress);
    EXPECT_EQ(monitor.error().code, ENOMEM);
}

TEST(ReachabilitySystem, LoopbackRouteUpAndDownPostsChanges) {
    testing::TempRoot root;
    const auto writeRoutes = [&](bool withDefault) {
        std::string table = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
        if (withDefault) {
            table += "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\n";
        }
        root.writeFile("proc/net/route", table);
    };
    writeRoutes(true);
    ManualClock clock;
    NotificationCenter center;
    Announcements announcements(center);
    auto monitor =
        Reachability::make(&DispatchQueue::main(),
                           systemTargetFactory({&clock, root.path() / "proc",
                                                reachability_limits::kPollInterval, false}),
                           center)
            .value();
    ASSERT_FALSE(monitor->startMonitoring());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 1; }));
    EXPECT_EQ(monitor->connectionText(), "WiFi");

    writeRoutes(false);
    clock.advance(reachability_limits::kPollInterval);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 2; }));
    EXPECT_EQ(monitor->connectionText(), "No Connection");

    writeRoutes(true);
    clock.advance(reachability_limits::kPollInterval);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return announcements.count() == 3; }));
    EXPECT_EQ(
        announcements.connections(),
        (std::vector<Connection>{Connection::wifi, Connection::unavailable, Connection::wifi}));
    // The serial queue lets go of the monitor before the clock goes.
    EXPECT_FALSE(monitor->refreshFlags());
    monitor.reset();
}

}  // namespace
}  // namespace corvane
