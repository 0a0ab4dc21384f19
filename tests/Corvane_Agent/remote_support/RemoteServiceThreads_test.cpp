#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"

namespace corvane::remote_support::testing {
namespace {

// Requests come from the push thread and the long-poll queue while the user answers the prompt
// on the main loop: every change lands on the service's queue, so the lists stay consistent.
TEST_F(RemoteServiceTest, RequestsFromOtherThreadsRaceAPromptAnswer) {
    service_->setRemoteSupportOption(0);
    constexpr int kRequests = 50;
    std::atomic<int> finished = 0;
    auto sender = [&](const std::string& prefix) {
        for (int i = 0; i < kRequests; ++i) {
            service_->handleRemoteSupportRequest("2", prefix + std::to_string(i % 5), "g",
                                                 std::nullopt, std::nullopt, std::nullopt);
            service_->setPromptStatus(RemoteSupportPromptDisplayStatus::NotDisplayed);
        }
        ++finished;
    };
    std::thread push(sender, "push");
    std::thread poll(sender, "poll");
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
        service_->startRemoteSupportSession();
        service_->sendPromptResponse("RS:PD");
        return finished == 2;
    }));
    push.join();
    poll.join();
    drain();

    EXPECT_EQ(service_->arrayRemoteSupportWebSocketObjects().size(), 2u * kRequests);
    const auto& waiters = service_->promptRemoteSupportSocketObjects();
    ASSERT_FALSE(waiters.empty());
    for (const auto& waiter : waiters) {
        EXPECT_EQ(waiter->sessionId(), waiters.front()->sessionId()) << "one session's waiters";
    }
    EXPECT_EQ(service_->arrRemoteSupportSocketId().size(), 10u);
}

}  // namespace
}  // namespace corvane::remote_support::testing
