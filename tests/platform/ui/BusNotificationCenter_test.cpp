#include "platform/ui/BusNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingSystemLogSink.h"

namespace corvane::ui {
namespace {

using namespace std::chrono_literals;

// The desktop's service as the Qt layer reports it: every reply and signal comes from a thread of
// its own ("the desktop"), one at a time, in order. Ids are handed out as a service does: a
// request that replaces one on screen keeps its id.
class FakeNotificationBus : public NotificationBus,
                            public std::enable_shared_from_this<FakeNotificationBus> {
  public:
    void getServerInformation(std::function<void(std::optional<Error>)> reply) override {
        bool present;
        {
            std::lock_guard lock(mutex_);
            present = present_;
        }
        answer([reply, present] {
            reply(present ? std::nullopt
                          : std::optional<Error>(Error{"org.freedesktop.DBus.Error.ServiceUnknown",
                                                       0, "no notification service"}));
        });
    }

    void notify(BusNotification notification,
                std::function<void(Result<std::uint32_t>)> reply) override {
        std::lock_guard lock(mutex_);
        notified_.push_back(notification);
        held_.push_back([self = shared_from_this(), notification, reply,
                         refusal = std::exchange(refuseNext_, std::nullopt)] {
            if (refusal) {
                reply(*refusal);
                return;
            }
            std::uint32_t id;
            {
                std::lock_guard lock(self->mutex_);
                id = self->onScreen_.count(notification.replacesId) != 0 ? notification.replacesId
                                                                         : self->nextId_++;
                self->onScreen_.insert(id);
            }
            reply(id);
        });
        if (!holding_) {
            releaseLocked();
        }
    }

    void closeNotification(std::uint32_t id,
                           std::function<void(std::optional<Error>)> reply) override {
        std::lock_guard lock(mutex_);
        closed_.push_back(id);
        onScreen_.erase(id);
        answer([reply] { reply(std::nullopt); });
    }

    void setSignalHandlers(SignalHandlers handlers) override {
        std::lock_guard lock(mutex_);
        handlers_ = std::make_shared<const SignalHandlers>(std::move(handlers));
    }

    // The user clicks, or the notification leaves the screen; either way it is gone from it.
    void invokeAction(std::uint32_t id) {
        answer([self = shared_from_this(), id] {
            if (const auto handlers = self->takeOffScreen(id); handlers->actionInvoked) {
                handlers->actionInvoked(id, "default");
            }
        });
    }
    void close(std::uint32_t id, BusCloseReason reason) {
        answer([self = shared_from_this(), id, reason] {
            if (const auto handlers = self->takeOffScreen(id); handlers->notificationClosed) {
                handlers->notificationClosed(id, reason);
            }
        });
    }

    void setPresent(bool present) {
        std::lock_guard lock(mutex_);
        present_ = present;
    }
    void refuseNext(Error error) {
        std::lock_guard lock(mutex_);
        refuseNext_ = std::move(error);
    }
    // While holding, "Notify" calls wait for release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        releaseLocked();
    }

    std::vector<BusNotification> notified() const {
        std::lock_guard lock(mutex_);
        return notified_;
    }
    std::vector<std::uint32_t> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::size_t onScreenCount() const {
        std::lock_guard lock(mutex_);
        return onScreen_.size();
    }
    // Returns once every reply and signal so far has been handed over.
    void drain() {
        desktop_->sync([] {});
    }

  private:
    std::shared_ptr<const SignalHandlers> takeOffScreen(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        onScreen_.erase(id);
        return handlers_;
    }
    void answer(std::function<void()> block) { desktop_->async(std::move(block)); }
    void releaseLocked() {
        for (auto& reply : held_) {
            answer(std::move(reply));
        }
        held_.clear();
    }

    const std::shared_ptr<DispatchQueue> desktop_ = DispatchQueue::serial("fake-desktop");
    mutable std::mutex mutex_;
    bool present_ = true;                              // guarded by mutex_
    bool holding_ = false;                             // guarded by mutex_
    std::optional<Error> refuseNext_;                  // guarded by mutex_
    std::vector<std::function<void()>> held_;          // guarded by mutex_
    std::vector<BusNotification> notified_;            // guarded by mutex_
    std::vector<std::uint32_t> closed_;                // guarded by mutex_
    std::set<std::uint32_t> onScreen_;                 // guarded by mutex_
    std::uint32_t nextId_ = 1;                         // guarded by mutex_
    std::shared_ptr<const SignalHandlers> handlers_ =  // guarded by mutex_
        std::make_shared<const SignalHandlers>();
};

// Completions of one test, with the thread each ran on.
class Outcomes {
  public:
    std::function<void(std::optional<Error>)> slot(std::string name) {
        return [this, name](std::optional<Error> error) {
            std::lock_guard lock(mutex_);
            outcomes_.emplace_back(name, std::move(error));
            threads_.insert(std::this_thread::get_id());
        };
    }
    bool waitFor(std::size_t count) {
        return testing::pumpMainUntil([&] {
            std::lock_guard lock(mutex_);
            return outcomes_.size() >= count;
        });
    }
    std::vector<std::pair<std::string, std::optional<Error>>> all() const {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    bool ranOn(std::thread::id thread) const {
        std::lock_guard lock(mutex_);
        return threads_.count(thread) != 0;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::optional<Error>>> outcomes_;  // guarded by mutex_
    std::set<std::thread::id> threads_;                                   // guarded by mutex_
};

using Outcome = std::pair<std::string, std::optional<Error>>;

class BusNotificationCenterTest : public ::testing::Test {
  protected:
    ~BusNotificationCenterTest() override {
        center_.reset();
        bus_->drain();
        systemlog::installSink(previousSink_);
    }

    // Also a barrier: it runs on the centre's queue after every completion and answer queued
    // before it.
    std::vector<NotificationRequest> delivered() {
        std::mutex mutex;
        std::optional<std::vector<NotificationRequest>> result;  // guarded by mutex
        center_->getDeliveredNotifications([&](std::vector<NotificationRequest> requests) {
            std::lock_guard lock(mutex);
            result = std::move(requests);
        });
        EXPECT_TRUE(testing::pumpMainUntil([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        }));
        std::lock_guard lock(mutex);
        return result.value_or(std::vector<NotificationRequest>{});
    }
    std::vector<std::string> deliveredIdentifiers() {
        std::vector<std::string> identifiers;
        for (const auto& request : delivered()) {
            identifiers.push_back(request.identifier);
        }
        return identifiers;
    }
    bool waitForNotified(std::size_t count) {
        return testing::pumpMainUntil([&] { return bus_->notified().size() >= count; });
    }

    ManualClock clock_;
    std::shared_ptr<testing::RecordingSystemLogSink> sink_ =
        std::make_shared<testing::RecordingSystemLogSink>();
    std::shared_ptr<systemlog::Sink> previousSink_ = systemlog::installSink(sink_);
    std::shared_ptr<FakeNotificationBus> bus_ = std::make_shared<FakeNotificationBus>();
    std::unique_ptr<BusNotificationCenter> center_ =
        std::make_unique<BusNotificationCenter>(bus_, clock_);
    Outcomes outcomes_;
};

TEST_F(BusNotificationCenterTest, DelayedRequestGoesOutOnTheClockAndIsReplacedOnScreen) {
    center_->add({"jit", {"Rights granted", "Until 5 pm", {{"jobId", "7"}}}, 5s},
                 outcomes_.slot("delayed"));
    ASSERT_TRUE(outcomes_.waitFor(1));
    EXPECT_EQ(outcomes_.all(), (std::vector<Outcome>{{"delayed", std::nullopt}}))
        << "accepted at once";
    EXPECT_TRUE(bus_->notified().empty());

    clock_.advance(4999ms);
    EXPECT_EQ(clock_.pendingCount(), 1u) << "not due yet";
    clock_.advance(1ms);
    ASSERT_TRUE(waitForNotified(1));
    EXPECT_EQ(bus_->notified()[0],
              (BusNotification{
                  "Corvane Agent", 0, "Rights granted", "Until 5 pm", {"default", "Open"}, -1}));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !delivered().empty(); }));
    EXPECT_EQ(delivered()[0].content.userInfo, (nlohmann::json{{"jobId", "7"}}));

    center_->add({"jit", {"Rights ended", ""}, 0s}, outcomes_.slot("at once"));
    ASSERT_TRUE(outcomes_.waitFor(2));
    EXPECT_EQ(outcomes_.all()[1], (Outcome{"at once", std::nullopt}));
    ASSERT_EQ(bus_->notified().size(), 2u);
    EXPECT_EQ(bus_->notified()[1].replacesId, 1u);
    EXPECT_EQ(bus_->notified()[1].summary, "Rights ended");
    EXPECT_EQ(bus_->onScreenCount(), 1u);
    const auto shown = delivered();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].content.title, "Rights ended");
    EXPECT_FALSE(outcomes_.ranOn(std::this_thread::get_id()))
        << "never on the thread that adds or advances the clock";
}

TEST_F(BusNotificationCenterTest, RequestReplacedBeforeItsTimeIsNeverSent) {
    center_->add({"usb", {"Blocked", ""}, 5s}, nullptr);
    clock_.advance(1s);
    center_->add({"usb", {"Permitted", ""}, 2s}, nullptr);
    EXPECT_EQ(clock_.pendingCount(), 1u) << "the first delivery is called off";

    clock_.advance(2s);
    ASSERT_TRUE(waitForNotified(1));
    EXPECT_EQ(bus_->notified()[0].summary, "Permitted");
    EXPECT_EQ(clock_.pendingCount(), 0u);
}

TEST_F(BusNotificationCenterTest, RefusalReachesTheCallerOrTheSystemLog) {
    const Error refusal{"org.freedesktop.Notifications.Error.Refused", 0, "Too many notifications"};
    bus_->refuseNext(refusal);
    center_->add({"jit", {"Rights granted", ""}, 0s}, outcomes_.slot("at once"));
    ASSERT_TRUE(outcomes_.waitFor(1));
    EXPECT_EQ(outcomes_.all()[0], (Outcome{"at once", refusal}));

    bus_->refuseNext(refusal);
    center_->add({"usb", {"Blocked", ""}, 1s}, outcomes_.slot("delayed"));
    ASSERT_TRUE(outcomes_.waitFor(2));
    EXPECT_EQ(outcomes_.all()[1], (Outcome{"delayed", std::nullopt}));
    clock_.advance(1s);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !sink_->lines().empty(); }));
    EXPECT_EQ(sink_->lines(),
              std::vector<std::string>{"Notification usb not shown: Too many notifications"});
    EXPECT_TRUE(delivered().empty());
}

TEST_F(BusNotificationCenterTest, AuthorisedOnlyWhileTheServiceAnswers) {
    for (const bool present : {true, false, true}) {
        bus_->setPresent(present);
        std::atomic<int> answer{-1};
        center_->getNotificationSettings(
            [&](NotificationAuthorizationStatus status) { answer = static_cast<int>(status); });
        ASSERT_TRUE(testing::pumpMainUntil([&] { return answer != -1; }));
        EXPECT_EQ(answer,
                  static_cast<int>(present ? NotificationAuthorizationStatus::authorized
                                           : NotificationAuthorizationStatus::notDetermined));
    }
}

TEST_F(BusNotificationCenterTest, OnlyTheUsersAnswerReachesTheHandlerOnce) {
    std::mutex mutex;
    std::vector<NotificationResponse> responses;  // guarded by mutex
    center_->setResponseHandler([&](const NotificationResponse& response) {
        std::lock_guard lock(mutex);
        responses.push_back(response);
    });
    const nlohmann::json userInfo = {{"msgId", "42"}};
    center_->add({"message", {"From IT", "Please restart", userInfo}, 0s}, nullptr);
    center_->add({"dismissed", {"Dismissed", ""}, 0s}, nullptr);
    center_->add({"expired", {"Expired", ""}, 0s}, nullptr);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return delivered().size() == 3; }));
    ASSERT_EQ(deliveredIdentifiers(),
              (std::vector<std::string>{"message", "dismissed", "expired"}));

    bus_->invokeAction(1);
    bus_->invokeAction(1);
    bus_->close(2, BusCloseReason::dismissedByUser);
    bus_->close(3, BusCloseReason::expired);
    bus_->invokeAction(99);
    bus_->drain();

    EXPECT_TRUE(delivered().empty());
    std::lock_guard lock(mutex);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].identifier, "message");
    EXPECT_EQ(responses[0].action, NotificationAction::clicked);
    EXPECT_EQ(responses[0].content.title, "From IT");
    EXPECT_EQ(responses[0].content.body, "Please restart");
    EXPECT_EQ(responses[0].content.userInfo, userInfo);
    EXPECT_EQ(responses[1].identifier, "dismissed");
    EXPECT_EQ(responses[1].action, NotificationAction::closed);
}

TEST_F(BusNotificationCenterTest, RemovingClosesWhatIsOnScreenAndKeepsWhatIsDue) {
    center_->add({"remote_notification", {"Remote session started", ""}, 0s}, nullptr);
    center_->add({"later", {"Later", ""}, 5s}, nullptr);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return delivered().size() == 1; }));

    center_->removeDeliveredNotifications({"remote_notification", "later", "unknown"});
    EXPECT_EQ(bus_->closed(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(delivered().empty());

    clock_.advance(5s);
    ASSERT_TRUE(waitForNotified(2));
    EXPECT_EQ(bus_->notified()[1].summary, "Later");
    EXPECT_EQ(bus_->notified()[1].replacesId, 0u);
}

TEST_F(BusNotificationCenterTest, RequestsOfOneIdentifierGoOutOneAtATime) {
    bus_->hold();
    center_->add({"jit", {"First", ""}, 0s}, outcomes_.slot("first"));
    ASSERT_TRUE(waitForNotified(1));
    center_->add({"jit", {"Second", ""}, 0s}, outcomes_.slot("second"));
    center_->add({"jit", {"Third", ""}, 0s}, outcomes_.slot("third"));
    ASSERT_TRUE(outcomes_.waitFor(1));
    EXPECT_EQ(outcomes_.all()[0], (Outcome{"second", std::nullopt})) << "replaced while waiting";
    EXPECT_EQ(bus_->notified().size(), 1u) << "waits for the id of the first";

    bus_->release();
    ASSERT_TRUE(outcomes_.waitFor(3));
    EXPECT_EQ(outcomes_.all()[1], (Outcome{"first", std::nullopt}));
    EXPECT_EQ(outcomes_.all()[2], (Outcome{"third", std::nullopt}));
    ASSERT_EQ(bus_->notified().size(), 2u);
    EXPECT_EQ(bus_->notified()[1].summary, "Third");
    EXPECT_EQ(bus_->notified()[1].replacesId, 1u);
}

TEST_F(BusNotificationCenterTest, DestroyedCentreDropsDeliveriesStillDue) {
    center_->add({"usb", {"Blocked", ""}, 5s}, nullptr);
    ASSERT_EQ(clock_.pendingCount(), 1u);
    center_.reset();
    EXPECT_EQ(clock_.pendingCount(), 0u);
}

TEST_F(BusNotificationCenterTest, ConcurrentRequestsAndAnswersCompleteEachOnce) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    constexpr int kIdentifiers = 5;
    std::vector<std::atomic<int>> calls(kThreads * kPerThread);
    center_->setResponseHandler([this](const NotificationResponse& response) {
        center_->removeDeliveredNotifications({response.identifier});
    });

    std::vector<std::thread> posters;
    for (int thread = 0; thread < kThreads; ++thread) {
        posters.emplace_back([&, thread] {
            for (int i = 0; i < kPerThread; ++i) {
                const int index = thread * kPerThread + i;
                const auto delay = index % 3 == 0 ? Clock::Duration(1s) : Clock::Duration(0s);
                center_->add({"n" + std::to_string(index % kIdentifiers), {"Title", ""}, delay},
                             [&calls, index](std::optional<Error>) { ++calls[index]; });
                if (index % 7 == 0) {
                    bus_->invokeAction(static_cast<std::uint32_t>(index % kIdentifiers + 1));
                }
            }
        });
    }
    for (int tick = 0; tick < 10; ++tick) {
        clock_.advance(500ms);
    }
    for (auto& poster : posters) {
        poster.join();
    }
    clock_.advance(1s);

    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return std::all_of(calls.begin(), calls.end(), [](const auto& count) { return count > 0; });
    }));
    // Deliveries and their replies hand work back and forth until none is left.
    std::size_t sent;
    do {
        sent = bus_->notified().size();
        delivered();
        bus_->drain();
    } while (bus_->notified().size() != sent);
    delivered();
    for (const auto& count : calls) {
        EXPECT_EQ(count, 1);
    }
    EXPECT_LE(bus_->onScreenCount(), static_cast<std::size_t>(kIdentifiers))
        << "each identifier holds at most one place on screen";
}

}  // namespace
}  // namespace corvane::ui
