#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Gate.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

using testing::Gate;

// Keeps every notification an observer receives, with the thread it arrived on.
class Received {
  public:
    std::function<void(const Notification&)> handler() {
        return [this](const Notification& notification) {
            std::lock_guard lock(mutex_);
            notifications_.push_back(notification);
            threads_.push_back(std::this_thread::get_id());
        };
    }
    std::vector<Notification> notifications() const {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return notifications_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Notification> notifications_;
    std::vector<std::thread::id> threads_;
};

TEST(NotificationCenter, ObserversReceiveNameAndUserInfoOfPostsFromAnyThread) {
    NotificationCenter center;
    auto queue = DispatchQueue::serial("com.corvane.test.observer");
    Received onPoster, onQueue, otherName;
    center.addObserver("refreshEnrollStatus", nullptr, onPoster.handler());
    center.addObserver("refreshEnrollStatus", queue.get(), onQueue.handler());
    center.addObserver("refresh", nullptr, otherName.handler());

    constexpr int kPosters = 4;
    std::vector<std::thread> posters;
    std::vector<std::thread::id> posterIds(kPosters);
    for (int i = 0; i < kPosters; ++i) {
        posters.emplace_back([&, i] {
            posterIds[i] = std::this_thread::get_id();
            center.post("refreshEnrollStatus", {{"poster", i}, {"state", "enrolled"}});
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // A poster-thread observer has been called by the time post() returns.
    EXPECT_EQ(onPoster.count(), static_cast<size_t>(kPosters));
    queue->sync([] {});

    for (const Received* received : {&onPoster, &onQueue}) {
        const auto notifications = received->notifications();
        ASSERT_EQ(notifications.size(), static_cast<size_t>(kPosters));
        std::vector<bool> seen(kPosters, false);
        for (const auto& notification : notifications) {
            EXPECT_EQ(notification.name, "refreshEnrollStatus");
            EXPECT_EQ(notification.userInfo.at("state"), "enrolled");
            seen[notification.userInfo.at("poster").get<int>()] = true;
        }
        EXPECT_EQ(seen, std::vector<bool>(kPosters, true));
    }
    const auto posterThreads = onPoster.threads();
    for (size_t i = 0; i < posterThreads.size(); ++i) {
        const int poster = onPoster.notifications()[i].userInfo.at("poster").get<int>();
        EXPECT_EQ(posterThreads[i], posterIds[poster]);
    }
    EXPECT_EQ(otherName.count(), 0U);
}

TEST(NotificationCenter, MainQueueObserverRunsOnTheMainThread) {
    NotificationCenter center;
    std::atomic<int> onMain{0};
    center.addObserver("dismissEnrollVC", &DispatchQueue::main(), [&](const Notification&) {
        if (isMainThread()) {
            ++onMain;
        }
    });
    DispatchQueue::global().async([&] { center.post("dismissEnrollVC"); });
    EXPECT_TRUE(testing::pumpMainUntil([&] { return onMain == 1; }));
}

TEST(NotificationCenter, RemovedObserverReceivesNothingMore) {
    NotificationCenter center;
    auto queue = DispatchQueue::serial("com.corvane.test.removed");
    Received onPoster, onQueue, kept;
    const ObserverToken posterToken = center.addObserver("refresh", nullptr, onPoster.handler());
    const ObserverToken queueToken = center.addObserver("refresh", queue.get(), onQueue.handler());
    center.addObserver("refresh", nullptr, kept.handler());
    center.post("refresh");
    queue->sync([] {});
    center.removeObserver(posterToken);
    center.removeObserver(queueToken);
    center.removeObserver(queueToken);
    center.post("refresh");
    queue->sync([] {});
    EXPECT_EQ(onPoster.count(), 1U);
    EXPECT_EQ(onQueue.count(), 1U);
    EXPECT_EQ(kept.count(), 2U);
}

TEST(NotificationCenter, RemovalDropsADeliveryQueuedButNotYetRun) {
    NotificationCenter center;
    auto queue = DispatchQueue::serial("com.corvane.test.queued");
    Received received;
    const ObserverToken token = center.addObserver("refresh", queue.get(), received.handler());
    Gate release;
    queue->async([&] { release.wait(); });
    center.post("refresh");
    center.removeObserver(token);
    release.open();
    queue->sync([] {});
    EXPECT_EQ(received.count(), 0U);
}

TEST(NotificationCenter, HandlerCanRemoveItselfAndPostWithoutDeadlock) {
    auto queue = DispatchQueue::serial("com.corvane.test.self-removal");
    for (DispatchQueue* observerQueue : {static_cast<DispatchQueue*>(nullptr), queue.get()}) {
        NotificationCenter center;
        std::atomic<int> calls{0};
        Received chained;
        center.addObserver("jitTableReload", nullptr, chained.handler());
        ObserverToken token = 0;
        token = center.addObserver("REFRESH_MESSAGES", observerQueue, [&](const Notification&) {
            ++calls;
            center.removeObserver(token);
            center.post("jitTableReload");
        });
        center.post("REFRESH_MESSAGES");
        center.post("REFRESH_MESSAGES");
        queue->sync([] {});
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(chained.count(), 1U);
    }
}

TEST(NotificationCenter, RemoveWaitsForAHandlerRunningOnAnotherThread) {
    NotificationCenter center;
    auto queue = DispatchQueue::serial("com.corvane.test.in-flight");
    Gate release;
    std::atomic<bool> handlerStarted{false};
    std::atomic<bool> handlerFinished{false};
    const ObserverToken token =
        center.addObserver("refresh", queue.get(), [&](const Notification&) {
            handlerStarted = true;
            release.wait();
            handlerFinished = true;
        });
    center.post("refresh");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return handlerStarted.load(); }));
    std::atomic<bool> removing{false};
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        removing = true;
        center.removeObserver(token);
        finishedWhenRemoved = handlerFinished;
    });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return removing.load(); }));
    release.open();
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

}  // namespace
}  // namespace corvane
