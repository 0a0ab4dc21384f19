#include <gtest/gtest.h>

#include <thread>

#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"

namespace corvane::inventory::testing {
namespace {

using Args = std::vector<std::string>;

TEST_F(USBBlockTest, TwoScansAtOnceEachExamineEveryVolumeAndBothEject) {
    std::thread first([&] { scan(); });
    std::thread second([&] { scan(); });
    first.join();
    second.join();
    for (const char* address : {"file:///", "file:///media/STICK/", "file:///media/DATA/"}) {
        EXPECT_EQ(stub_.count({"info", "-plist", address}), 2u) << address;
    }
    EXPECT_EQ(stub_.count({"unmount", "force", "/media/STICK"}), 2u);

    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] { return runner_->finished() == 3 + 3 + 2 + 2; }));
    EXPECT_EQ(stub_.count({"eject", "/dev/disk4s1"}), 2u);
}

TEST_F(USBBlockTest, ScanAskedForOnTheMainLoopDoesNotHoldIt) {
    stub_.hang("info", kStickAddress);
    bool blockRan = false;
    bool timerFired = false;
    DispatchQueue::main().async([&] { scan(); });
    DispatchQueue::main().async([&] { blockRan = true; });
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return blockRan; }));

    // The stick's run hangs on the pool meanwhile.
    ASSERT_TRUE(eventually([&] {
        return stub_.count({"info", "-plist", kStickAddress}) == 1 && clock_.pendingCount() == 1;
    }));
    const auto timer = DispatchTimer::oneShot(clock_, DispatchQueue::main(),
                                              std::chrono::seconds(1), [&] { timerFired = true; });
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return timerFired; }));

    clock_.advance(kDiskutilTimeout);
    // "/", the stick and DATA: after the last run nothing of the scan touches the clock.
    ASSERT_TRUE(eventually([&] { return runner_->finished() == 3; }));
    EXPECT_FALSE(stub_.any("unmount"));
}

}  // namespace
}  // namespace corvane::inventory::testing
