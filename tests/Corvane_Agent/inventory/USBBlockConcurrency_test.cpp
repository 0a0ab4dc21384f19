#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"

namespace corvane::inventory::testing {
namespace {

using Args = std::vector<std::string>;

TEST_F(USBBlockTest, TwoScansAtOnceEachUnmountTheStickAndBothEject) {
    std::thread first([&] { scan(); });
    std::thread second([&] { scan(); });
    first.join();
    second.join();
    const std::string stick = fixtureNode("sdb1");
    EXPECT_EQ(udisks_->devices("unmount"), (Args{stick, stick}));

    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] { return udisks_->devices("power-off").size() == 2; }));
    EXPECT_EQ(udisks_->devices("power-off"), (Args{stick, stick}));
}

// Every udisks run waits until the test lets it go (for a while at most: a run on the main loop
// would otherwise hold the test itself).
class HeldUdisks : public corvane::testing::UdisksRecorder {
  public:
    Result<process::RunResult> run(const process::RunRequest& request) override {
        ranOnMain = ranOnMain || isMainThread();
        ++waiting;
        released.wait_for(std::chrono::seconds(10));
        return UdisksRecorder::run(request);
    }
    std::atomic<bool> ranOnMain{false};
    std::atomic<int> waiting{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

TEST_F(USBBlockTest, ScanAskedForOnTheMainLoopDoesNotHoldIt) {
    const auto held = std::make_shared<HeldUdisks>();
    // The scan's own queue, so that the test can wait for its end: it goes on past the unmount
    // (the eject's timer on the clock, the other volumes) while the test would end.
    const auto pool = DispatchQueue::serial("usb-scan");
    bool blockRan = false;
    DispatchQueue::main().async([&] {
        auto environment = fixtureEnvironment(fixture_, held, clock_);
        environment.pool = pool.get();
        USBBlockHandler(std::move(environment)).ejectAllUSBsAtLaunch();
    });
    DispatchQueue::main().async([&] { blockRan = true; });
    // The stick's unmount waits on the pool meanwhile; it is let go whatever the outcome, so that
    // no pool thread is left waiting.
    const bool mainRanWhileHeld =
        corvane::testing::pumpMainUntil([&] { return blockRan && held->waiting == 1; });
    held->release.set_value();
    EXPECT_TRUE(mainRanWhileHeld);
    EXPECT_FALSE(held->ranOnMain);
    pool->sync([] {});
    EXPECT_EQ(held->devices("unmount").size(), 1u);
}

}  // namespace
}  // namespace corvane::inventory::testing
