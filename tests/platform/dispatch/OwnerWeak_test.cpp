#include "platform/dispatch/OwnerWeak.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/support/Gate.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using testing::Gate;

// Records whether its destructor ran on the main thread.
struct Owned {
    explicit Owned(std::atomic<int>& endedOnMain) : endedOnMain_(endedOnMain) {}
    ~Owned() { endedOnMain_ = isMainThread() ? 1 : 0; }
    std::atomic<int>& endedOnMain_;
};

constexpr int kAlive = -1;

// A worker's lock outlives the owner's reference: the object ends on the owner's queue, not on
// the worker that dropped it last.
TEST(OwnerWeakTest, AWorkersLastReferenceEndsTheObjectOnTheOwnersQueue) {
    std::atomic<int> endedOnMain = kAlive;
    auto object = std::make_shared<Owned>(endedOnMain);
    const OwnerWeak<Owned> weak(object, DispatchQueue::main());
    Gate locked;
    Gate ownerDropped;
    std::thread worker([&] {
        auto self = weak.lock();
        ASSERT_TRUE(self);
        locked.open();
        ownerDropped.wait();
    });
    locked.wait();
    object.reset();
    ownerDropped.open();
    worker.join();
    EXPECT_EQ(endedOnMain, kAlive);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return endedOnMain != kAlive; }));
    EXPECT_EQ(endedOnMain, 1);
    EXPECT_FALSE(weak.lock());
}

// On the main thread with the main queue for owner, nothing waits for a later turn of the loop.
TEST(OwnerWeakTest, TheMainThreadsLastReferenceEndsTheObjectAtOnce) {
    std::atomic<int> endedOnMain = kAlive;
    auto object = std::make_shared<Owned>(endedOnMain);
    const OwnerWeak<Owned> weak(object, DispatchQueue::main());
    bool endedAtOnce = false;
    DispatchQueue::main().async([&] {
        auto self = weak.lock();
        object.reset();
        self.reset();
        endedAtOnce = endedOnMain == 1;
    });
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(endedAtOnce);
}

}  // namespace
}  // namespace corvane
