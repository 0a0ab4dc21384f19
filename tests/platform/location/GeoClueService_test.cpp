#include "platform/location/GeoClueService.h"
#include "platform/location/LocationLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/GeoClueStandIn.h"

namespace corvane::location {
namespace {

using namespace std::chrono_literals;

// Generous: the stand-in answers in milliseconds, but the machine may be busy.
constexpr auto kPatience = 20s;

// What the handlers were told, from the service's thread.
class Told {
  public:
    ClientHandlers handlers() {
        return {[this](const GeoPosition& position) { add(&positions_, position); },
                [this](const std::string& failure) { add(&failures_, failure); }};
    }
    bool awaitPositions(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return positions_.size() >= count; });
    }
    bool awaitFailure() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return !failures_.empty(); });
    }
    // Until GeoClue's leaving the bus has been told `count` times.
    bool awaitLeaves(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] {
            return static_cast<std::size_t>(std::count_if(
                       failures_.begin(), failures_.end(), [](const std::string& failure) {
                           return failure.find("GeoClue left the system bus") != std::string::npos;
                       })) >= count;
        });
    }
    std::vector<GeoPosition> positions() {
        std::lock_guard lock(mutex_);
        return positions_;
    }
    std::vector<std::string> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

  private:
    template <typename T>
    void add(std::vector<T>* list, const T& item) {
        std::lock_guard lock(mutex_);
        list->push_back(item);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<GeoPosition> positions_;
    std::vector<std::string> failures_;
};

// The stand-in's state follows the client's asynchronous calls; polled, as it lives in another
// process.
bool standInShows(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The manual clock, noting the delay of every wait scheduled on it.
class DelayNotingClock : public Clock {
  public:
    TimePoint now() const override { return clock_.now(); }
    void sleepFor(Duration duration) override { clock_.sleepFor(duration); }
    TimerId callAt(TimePoint when, std::function<void()> fire) override {
        {
            std::lock_guard lock(mutex_);
            delays_.push_back(std::chrono::duration_cast<std::chrono::seconds>(when - now()));
        }
        return clock_.callAt(when, std::move(fire));
    }
    void cancel(TimerId id) override { clock_.cancel(id); }
    void advance(Duration duration) { clock_.advance(duration); }
    std::vector<std::chrono::seconds> delays() const {
        std::lock_guard lock(mutex_);
        return delays_;
    }

  private:
    ManualClock clock_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::seconds> delays_;  // guarded by mutex_
};

class GeoClueServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<GeoClueService> connect(Clock& clock = Clock::system()) {
        return GeoClueService::connect(
            "corvane-agent", [this](const std::string& line) { logged_.push_back(line); }, "",
            clock);
    }
    // A client at street level of a new service, which has had its first position.
    std::unique_ptr<GeoClueClient> positionedClient(Told& told, Clock& clock = Clock::system()) {
        const auto service = connect(clock);
        if (service == nullptr) {
            ADD_FAILURE() << "no service";
            return nullptr;
        }
        auto client = service->makeClient(told.handlers());
        client->start(AccuracyLevel::street, 0);
        geoClue_.setLocation(48.137154, 11.576124, 25);
        EXPECT_TRUE(told.awaitPositions(1)) << ::testing::PrintToString(told.failures());
        return client;
    }
    // Whether the stand-in holds one client, and it is started.
    bool oneActiveClient() const {
        const auto clients = geoClue_.clients();
        return clients.size() == 1 && clients[0].active;
    }
    testing::GeoClueStandIn geoClue_;
    std::vector<std::string> logged_;
};

TEST_F(GeoClueServiceTest, PositionsArriveForTheDesktopIdAtTheAskedAccuracyUntilStopped) {
    ASSERT_TRUE(geoClue_.ready());
    const auto service = connect();
    ASSERT_NE(service, nullptr);
    Told told;
    auto client = service->makeClient(told.handlers());

    client->start(accuracyLevelFor(-2), 200);
    geoClue_.setLocation(48.137154, 11.576124, 25);
    ASSERT_TRUE(told.awaitPositions(1)) << ::testing::PrintToString(told.failures());
    const GeoPosition first = told.positions().at(0);
    EXPECT_DOUBLE_EQ(first.latitude, 48.137154);
    EXPECT_DOUBLE_EQ(first.longitude, 11.576124);
    EXPECT_DOUBLE_EQ(first.accuracy, 25);
    // The stand-in stamps its n-th position 1700000000 + n seconds after 1970.
    EXPECT_EQ(first.timestamp, std::chrono::system_clock::time_point(1700000001s));
    const auto clients = geoClue_.clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].desktopId, "corvane-agent");
    EXPECT_EQ(clients[0].accuracyLevel, static_cast<std::uint32_t>(AccuracyLevel::exact));
    EXPECT_EQ(clients[0].distanceThreshold, 200u);
    EXPECT_TRUE(clients[0].active);

    // A restart tells the position afresh.
    client->start(AccuracyLevel::street, 0);
    ASSERT_TRUE(told.awaitPositions(2));
    EXPECT_DOUBLE_EQ(told.positions().at(1).latitude, 48.137154);
    EXPECT_EQ(geoClue_.clients().at(0).accuracyLevel,
              static_cast<std::uint32_t>(AccuracyLevel::street));

    client->stop();
    EXPECT_TRUE(standInShows([&] { return !geoClue_.clients().at(0).active; }));
    client.reset();
    EXPECT_TRUE(standInShows([&] { return geoClue_.clients().empty(); }));
    EXPECT_TRUE(told.failures().empty()) << ::testing::PrintToString(told.failures());
}

TEST_F(GeoClueServiceTest, ARefusedStartIsAFailureWithTheBusError) {
    ASSERT_TRUE(geoClue_.ready());
    geoClue_.setRefused(true);
    const auto service = connect();
    ASSERT_NE(service, nullptr);
    Told told;
    auto client = service->makeClient(told.handlers());

    client->start(AccuracyLevel::exact, 0);
    ASSERT_TRUE(told.awaitFailure());
    EXPECT_NE(told.failures().at(0).find("org.freedesktop.DBus.Error.AccessDenied"),
              std::string::npos)
        << told.failures().at(0);
    EXPECT_TRUE(told.positions().empty());
}

// GeoClue restarts (a crash, an upgrade) take its clients with them: the loss is told, and the
// positions flow again once it is back, without the caller starting anew.
TEST_F(GeoClueServiceTest, PositionsFlowAgainWhenGeoClueComesBack) {
    ASSERT_TRUE(geoClue_.ready());
    Told told;
    const auto client = positionedClient(told);
    ASSERT_TRUE(client && told.positions().size() == 1);

    ASSERT_TRUE(geoClue_.stop());
    ASSERT_TRUE(told.awaitFailure());
    EXPECT_NE(told.failures().at(0).find("GeoClue left the system bus"), std::string::npos);
    ASSERT_TRUE(geoClue_.start());
    ASSERT_TRUE(standInShows([&] { return oneActiveClient(); }));
    EXPECT_EQ(geoClue_.clients().at(0).desktopId, "corvane-agent");
    EXPECT_EQ(geoClue_.clients().at(0).accuracyLevel,
              static_cast<std::uint32_t>(AccuracyLevel::street));
    geoClue_.setLocation(52.520008, 13.404954, 30);
    ASSERT_TRUE(told.awaitPositions(2));
    EXPECT_DOUBLE_EQ(told.positions().back().latitude, 52.520008);
    EXPECT_EQ(told.failures().size(), 1u);
}

// The bus starts GeoClue on demand and nothing restarts it after a crash: with no other client to
// ask for it, the service asks the bus to start it, again and again on its clock, until it can be
// started and the positions flow again.
TEST_F(GeoClueServiceTest, GeoClueGoneIsStartedAgainThroughTheBus) {
    ASSERT_TRUE(geoClue_.ready());
    ManualClock clock;
    Told told;
    const auto client = positionedClient(told, clock);
    ASSERT_TRUE(client && told.positions().size() == 1);

    ASSERT_TRUE(geoClue_.stop());
    ASSERT_TRUE(told.awaitFailure());
    // Each start asked for finds nothing to start yet.
    for (int attempt = 0; attempt < 3; ++attempt) {
        clock.advance(kActivationRetryLongest);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(geoClue_.running());

    ASSERT_TRUE(geoClue_.setActivatable(true));
    EXPECT_FALSE(geoClue_.running()) << "nothing but the service asks for GeoClue";
    // Only the bus is asked until GeoClue runs: a call to GeoClue itself would start it.
    ASSERT_TRUE(standInShows([&] {
        clock.advance(kActivationRetryLongest);
        return geoClue_.running();
    }));
    ASSERT_TRUE(standInShows([&] { return oneActiveClient(); }));
    geoClue_.setLocation(52.520008, 13.404954, 30);
    ASSERT_TRUE(told.awaitPositions(2));
    EXPECT_DOUBLE_EQ(told.positions().back().latitude, 52.520008);
}

// A GeoClue that dies at its start is asked for less and less often; one that ran a while before it
// went is asked for again soon.
TEST_F(GeoClueServiceTest, GeoClueDyingAtItsStartIsAskedForWithAGrowingDelay) {
    ASSERT_TRUE(geoClue_.ready());
    DelayNotingClock clock;
    Told told;
    const auto client = positionedClient(told, clock);
    ASSERT_TRUE(client && told.positions().size() == 1);
    ASSERT_TRUE(geoClue_.setActivatable(true));

    ASSERT_TRUE(geoClue_.stop());
    ASSERT_TRUE(told.awaitLeaves(1));
    for (std::size_t deaths = 2; deaths <= 4; ++deaths) {
        ASSERT_FALSE(clock.delays().empty());
        clock.advance(clock.delays().back());
        ASSERT_TRUE(standInShows([&] { return geoClue_.running(); }));
        ASSERT_TRUE(geoClue_.stop());
        ASSERT_TRUE(told.awaitLeaves(deaths));
    }
    using std::chrono::seconds;
    EXPECT_EQ(clock.delays(),
              (std::vector<seconds>{kActivationRetryFirst, 2 * kActivationRetryFirst,
                                    4 * kActivationRetryFirst, 8 * kActivationRetryFirst}));

    clock.advance(clock.delays().back());
    ASSERT_TRUE(standInShows([&] { return oneActiveClient(); }));
    clock.advance(kServiceSettled);
    ASSERT_TRUE(geoClue_.stop());
    ASSERT_TRUE(told.awaitLeaves(5));
    EXPECT_TRUE(standInShows([&] { return clock.delays().back() == kActivationRetryFirst; }))
        << ::testing::PrintToString(clock.delays());
}

// GeoClue may be started by a client's call rather than by the service's ask (a call still on its
// way when GeoClue went starts it again): dying at once, it counts as a failed start all the same.
TEST_F(GeoClueServiceTest, GeoClueStartedByAnotherCallAndDyingAtOnceGrowsTheDelayToo) {
    ASSERT_TRUE(geoClue_.ready());
    DelayNotingClock clock;
    Told told;
    const auto client = positionedClient(told, clock);
    ASSERT_TRUE(client && told.positions().size() == 1);
    ASSERT_TRUE(geoClue_.setActivatable(true));
    ASSERT_TRUE(geoClue_.stop());
    ASSERT_TRUE(told.awaitLeaves(1));

    ASSERT_TRUE(geoClue_.start());
    ASSERT_TRUE(standInShows([&] { return oneActiveClient(); }));
    ASSERT_TRUE(geoClue_.stop());
    ASSERT_TRUE(told.awaitLeaves(2));
    clock.advance(kActivationRetryFirst);
    ASSERT_TRUE(standInShows([&] { return clock.delays().size() == 2; }))
        << ::testing::PrintToString(clock.delays());
    using std::chrono::seconds;
    // Two starts that died (the other call's and the one asked for now) double it twice.
    EXPECT_EQ(clock.delays(),
              (std::vector<seconds>{kActivationRetryFirst, 4 * kActivationRetryFirst}));
}

// A client is made without waiting for the service's thread, which may sit in a slow call to
// GeoClue: here GeoClue answers nothing until the new client exists.
TEST_F(GeoClueServiceTest, MakingAClientDoesNotWaitForABusyGeoClue) {
    ASSERT_TRUE(geoClue_.ready());
    const auto service = connect();
    ASSERT_NE(service, nullptr);
    Told first;
    const auto waiting = service->makeClient(first.handlers());
    ASSERT_TRUE(geoClue_.pause(true));
    waiting->start(AccuracyLevel::street, 0);
    Told second;
    const auto client = service->makeClient(second.handlers());
    // Had it waited, the first client's call would have timed out and failed by now.
    const auto toldMeanwhile = first.failures();
    ASSERT_TRUE(geoClue_.pause(false));
    EXPECT_TRUE(toldMeanwhile.empty()) << ::testing::PrintToString(toldMeanwhile);

    client->start(AccuracyLevel::street, 0);
    geoClue_.setLocation(48.137154, 11.576124, 25);
    EXPECT_TRUE(second.awaitPositions(1)) << ::testing::PrintToString(second.failures());
    EXPECT_TRUE(first.awaitPositions(1)) << ::testing::PrintToString(first.failures());
}

TEST(GeoClueServiceUnavailableTest, NoServiceWithoutABus) {
    std::vector<std::string> logged;
    EXPECT_EQ(GeoClueService::connect(
                  "corvane-agent", [&](const std::string& line) { logged.push_back(line); },
                  "unix:path=/nonexistent/corvane-bus"),
              nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"Location service unavailable: no system bus"});
}

// A GeoClue missing at the start is said so once; a client started meanwhile is told, and its
// positions flow once GeoClue appears on the bus.
TEST_F(GeoClueServiceTest, GeoClueMissingAtTheStartIsUsedOnceItAppears) {
    ASSERT_TRUE(geoClue_.ready());
    ASSERT_TRUE(geoClue_.stop());
    const auto service = connect();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(logged_,
              std::vector<std::string>{"Location service unavailable: GeoClue is not installed"});
    EXPECT_FALSE(service->present());
    Told told;
    const auto client = service->makeClient(told.handlers());
    client->start(AccuracyLevel::street, 0);
    ASSERT_TRUE(told.awaitFailure());
    EXPECT_NE(told.failures().at(0).find("GeoClue is not on the system bus"), std::string::npos)
        << told.failures().at(0);

    ASSERT_TRUE(geoClue_.start());
    ASSERT_TRUE(standInShows([&] { return oneActiveClient(); }));
    EXPECT_TRUE(service->present());
    geoClue_.setLocation(48.137154, 11.576124, 25);
    ASSERT_TRUE(told.awaitPositions(1)) << ::testing::PrintToString(told.failures());
    EXPECT_DOUBLE_EQ(told.positions().at(0).latitude, 48.137154);
}

TEST(GeoClueAccuracyTest, TheCoarsestLevelThatMeetsTheAccuracy) {
    const struct {
        double metres;
        AccuracyLevel level;
    } cases[] = {{-2, AccuracyLevel::exact},   {10, AccuracyLevel::exact},
                 {100, AccuracyLevel::street}, {1000, AccuracyLevel::neighborhood},
                 {3000, AccuracyLevel::city},  {100000, AccuracyLevel::country}};
    for (const auto& c : cases) {
        EXPECT_EQ(accuracyLevelFor(c.metres), c.level) << c.metres;
    }
}

}  // namespace
}  // namespace corvane::location
