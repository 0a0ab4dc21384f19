#include "platform/ui/UserNotifications.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace corvane::ui {
namespace {

using namespace std::chrono_literals;

TEST(RecordingNotificationCenter, AnswerCarriesContentAndUserInfoOnce) {
    ManualClock clock;
    RecordingNotificationCenter center(clock);
    std::mutex mutex;
    std::vector<NotificationResponse> responses;  // guarded by mutex
    center.setResponseHandler([&](const NotificationResponse& response) {
        std::lock_guard lock(mutex);
        responses.push_back(response);
    });
    const nlohmann::json userInfo = {{"msgId", "42"}};
    center.add({"text_message_notification", {"From IT", "Please restart", userInfo}, 1s}, nullptr);
    center.add({"other", {"Other", "", nullptr}, 0s}, nullptr);
    EXPECT_FALSE(center.respond("text_message_notification", NotificationAction::clicked))
        << "not delivered yet";
    clock.advance(1s);

    // Answers come from the desktop's thread, not the one that added the notification.
    std::thread desktop([&] {
        EXPECT_TRUE(center.respond("text_message_notification", NotificationAction::clicked));
        EXPECT_FALSE(center.respond("text_message_notification", NotificationAction::clicked));
        EXPECT_TRUE(center.respond("other", NotificationAction::closed));
    });
    desktop.join();

    std::lock_guard lock(mutex);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].identifier, "text_message_notification");
    EXPECT_EQ(responses[0].content.title, "From IT");
    EXPECT_EQ(responses[0].content.body, "Please restart");
    EXPECT_EQ(responses[0].content.userInfo, userInfo);
    EXPECT_EQ(responses[0].action, NotificationAction::clicked);
    EXPECT_EQ(responses[1].identifier, "other");
    EXPECT_EQ(responses[1].action, NotificationAction::closed);
    EXPECT_TRUE(center.delivered().empty());
}

}  // namespace
}  // namespace corvane::ui
