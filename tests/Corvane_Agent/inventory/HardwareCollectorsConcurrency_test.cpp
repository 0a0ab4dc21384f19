#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/Corvane_Agent/inventory/HardwareCollectorsTestSupport.h"

namespace corvane::testing {
namespace {

TEST_F(HardwareCollectorsTest, EightThreadsStartingAllCollectorsGetOneResultPerCall) {
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<CollectorResults>> calls;
    for (int i = 0; i < kThreads * static_cast<int>(allCollectors().size()); ++i) {
        calls.push_back(std::make_unique<CollectorResults>());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t c = 0; c < allCollectors().size(); ++c) {
                (helper_.*
                 allCollectors()[c].start)(calls[t * allCollectors().size() + c]->completion());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto allDelivered = [&] {
        for (const auto& call : calls) {
            if (call->count() == 0) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(pumpMainUntil(allDelivered, std::chrono::seconds(120)));
    pumpMainUntilIdle();
    for (const auto& call : calls) {
        EXPECT_EQ(call->count(), 1u);
        EXPECT_TRUE(call->first().ok()) << call->first().error().description;
        EXPECT_FALSE(call->anyOnMainThread());
    }
}

}  // namespace
}  // namespace corvane::testing
