#include "Corvane_Agent/core/NotificationCenterUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using ui::NotificationAuthorizationStatus;

// The desktop's centre answers from its own threads, never from the caller's. wait() returns once
// no answer is under way, so that none outlives the test's clock.
class CenterAnsweringElsewhere : public ui::UserNotificationCenter {
  public:
    explicit CenterAnsweringElsewhere(std::shared_ptr<ui::RecordingNotificationCenter> inner)
        : inner_(std::move(inner)) {}

    void getNotificationSettings(
        std::function<void(NotificationAuthorizationStatus)> completion) override {
        elsewhere([inner = inner_, completion = std::move(completion)] {
            inner->getNotificationSettings(completion);
        });
    }
    void add(ui::NotificationRequest request,
             std::function<void(std::optional<Error>)> completion) override {
        elsewhere([inner = inner_, request = std::move(request),
                   completion = std::move(completion)]() mutable {
            inner->add(std::move(request), completion);
        });
    }
    void getDeliveredNotifications(
        std::function<void(std::vector<ui::NotificationRequest>)>) override {}
    void removeDeliveredNotifications(const std::vector<std::string>&) override {}
    void setResponseHandler(ResponseHandler) override {}

    void wait() {
        std::unique_lock lock(tracker_->mutex);
        tracker_->idle.wait(lock, [&] { return tracker_->underWay == 0; });
    }

  private:
    struct Tracker {
        std::mutex mutex;
        std::condition_variable idle;
        int underWay = 0;  // guarded by mutex
    };

    void elsewhere(std::function<void()> answer) {
        {
            std::lock_guard lock(tracker_->mutex);
            ++tracker_->underWay;
        }
        DispatchQueue::global().async([tracker = tracker_, answer = std::move(answer)]() mutable {
            answer();
            answer = nullptr;
            {
                std::lock_guard lock(tracker->mutex);
                --tracker->underWay;
            }
            tracker->idle.notify_all();
        });
    }

    const std::shared_ptr<ui::RecordingNotificationCenter> inner_;
    const std::shared_ptr<Tracker> tracker_ = std::make_shared<Tracker>();
};

class NotificationCenterUtilTest : public ::testing::Test {
  protected:
    ~NotificationCenterUtilTest() override {
        elsewhere_->wait();
        log_->uninstall();
    }

    // Shows a notification and waits for its completion; every completion must come once, on
    // the main thread.
    std::optional<Error> show(const std::string& title, const std::optional<std::string>& body,
                              const std::optional<std::string>& identifier, double interval) {
        std::atomic<int> calls{0};
        std::optional<Error> result;
        bool onMain = false;
        util_.showNotificationWithBody(title, body, identifier, interval,
                                       [&](std::optional<Error> error) {
                                           onMain = isMainThread();
                                           result = std::move(error);
                                           ++calls;
                                       });
        EXPECT_TRUE(testing::pumpMainUntil([&] { return calls > 0; }));
        testing::pumpMainUntilIdle();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        return result;
    }

    ManualClock clock_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    std::shared_ptr<ui::RecordingNotificationCenter> center_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<CenterAnsweringElsewhere> elsewhere_ =
        std::make_shared<CenterAnsweringElsewhere>(center_);
    NotificationCenterUtil util_{{elsewhere_, [this] { return clock_.now() + 250ms; }}};
};

TEST_F(NotificationCenterUtilTest, RefusedInputNeverReachesTheCentre) {
    const std::pair<std::string, double> cases[] = {
        {" \t\r\n", 0},
        {"\u00a0\u2028", 5},
        {"Rights granted", -1},
        {"Rights granted", std::nan("")},
    };
    const std::string descriptions[] = {
        "Invalid input: Title cannot be empty",
        "Invalid input: Title cannot be empty",
        "Invalid input: Time interval cannot be negative",
        "Invalid input: Time interval cannot be negative",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto error = show(cases[i].first, "body", std::nullopt, cases[i].second);
        ASSERT_TRUE(error) << i;
        EXPECT_EQ(*error, (Error{"com.brimlow.Corvane.NotificationCenter", 1003, descriptions[i]}));
        EXPECT_TRUE(log_->has(LogLevel::ERROR, "Notification failed: " + descriptions[i]));
    }
    EXPECT_FALSE(log_->contains("Notification permission status")) << "permission not read";
    EXPECT_TRUE(center_->added().empty());
}

TEST_F(NotificationCenterUtilTest, OnlyAuthorizedLetsNotificationsThrough) {
    for (const auto status :
         {NotificationAuthorizationStatus::notDetermined, NotificationAuthorizationStatus::denied,
          NotificationAuthorizationStatus::provisional}) {
        center_->setAuthorizationStatus(status);
        EXPECT_EQ(show("Rights granted", std::nullopt, std::nullopt, 0),
                  (Error{"com.brimlow.Corvane.NotificationCenter", 1001,
                         "Notification permission not granted"}));
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Notification permission status: not authorized"));
    EXPECT_TRUE(
        log_->has(LogLevel::ERROR, "Notification failed: Notification permission not granted"));
    EXPECT_TRUE(center_->added().empty());

    center_->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
    EXPECT_EQ(show("Rights granted", std::nullopt, "jit", 0), std::nullopt);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Notification permission status: authorized"));
}

TEST_F(NotificationCenterUtilTest, RefusedRequestCarriesTheCentresMessage) {
    center_->failNextAdd(Error{"org.freedesktop.DBus.Error.ServiceUnknown", 2,
                               "The name org.freedesktop.Notifications was not provided"});
    EXPECT_EQ(show("Rights granted", std::nullopt, "jit", 0),
              (Error{"com.brimlow.Corvane.NotificationCenter", 1004,
                     "Failed to schedule notification: The name org.freedesktop.Notifications "
                     "was not provided"}));
    EXPECT_TRUE(log_->has(LogLevel::ERROR,
                          "Failed to schedule notification 'Rights granted': The name "
                          "org.freedesktop.Notifications was not provided"));
}

TEST_F(NotificationCenterUtilTest, RequestKeepsTitleDropsBlankBodyAndMakesUpIdentifier) {
    EXPECT_EQ(show(" Rights granted ", " \n ", std::nullopt, 0), std::nullopt);
    EXPECT_EQ(show("Rights end", " in 5 minutes", std::nullopt, 0), std::nullopt);
    const auto added = center_->added();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].content.title, " Rights granted ");
    EXPECT_EQ(added[0].content.body, "");
    EXPECT_EQ(added[1].content.body, " in 5 minutes");
    EXPECT_EQ(added[0].delay, 0s);
    const std::regex madeUp("Notification-1704067200\\.25-[0-9A-F]{8}");
    EXPECT_TRUE(std::regex_match(added[0].identifier, madeUp)) << added[0].identifier;
    EXPECT_NE(added[0].identifier, added[1].identifier);
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Successfully scheduled notification ' Rights granted ' "
                          "with ID '" +
                              added[0].identifier + "'"));
}

TEST_F(NotificationCenterUtilTest, DelayedRequestIsShownLaterAndReplacedBySameIdentifier) {
    EXPECT_EQ(show("First", std::nullopt, "jit_notice", 5), std::nullopt);
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Successfully scheduled notification 'First' with ID "
                          "'jit_notice' (delayed by 5.0s)"));
    clock_.advance(2s);
    EXPECT_EQ(show("Second", std::nullopt, "jit_notice", 2.5), std::nullopt);
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Successfully scheduled notification 'Second' with ID "
                          "'jit_notice' (delayed by 2.5s)"));
    ASSERT_EQ(center_->pending().size(), 1u);
    EXPECT_EQ(center_->pending()[0].content.title, "Second");

    clock_.advance(2499ms);
    EXPECT_TRUE(center_->delivered().empty());
    clock_.advance(1ms);
    ASSERT_EQ(center_->delivered().size(), 1u);
    EXPECT_EQ(center_->delivered()[0].content.title, "Second");
    clock_.advance(10s);
    EXPECT_EQ(center_->delivered().size(), 1u) << "the first request was replaced";
}

TEST_F(NotificationCenterUtilTest, WithoutCompletionTheSameWorkIsDone) {
    util_.showNotificationWithBody("Rights granted", std::nullopt, "jit", 0);
    util_.showNotificationWithBody(" ", std::nullopt, "jit", 0);
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return log_->contains("Successfully scheduled notification 'Rights granted'"); }));
    EXPECT_TRUE(
        log_->has(LogLevel::ERROR, "Notification failed: Invalid input: Title cannot be empty"));
    EXPECT_EQ(center_->added().size(), 1u);
}

}  // namespace
}  // namespace corvane
