#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/apps/AppFileOldService.h"
#include "tests/Corvane_Agent/apps/FakeAppInstallSteps.h"

namespace corvane::apps {
namespace {

// Many installations finishing at once on distinct rows: only the removal that empties the map
// may stop the keep-awake, and it does so exactly once.
TEST(AppKeepAwakeTest, OnlyTheRemovalThatEmptiesTheMapStopsTheKeepAwake) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 100;
    const auto steps = std::make_shared<testing::FakeAppInstallSteps>();
    const auto service = AppFileOldService::create(steps, DispatchQueue::main());
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            steps->transfers().set(std::to_string(t) + "-" + std::to_string(i));
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&service, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string row = std::to_string(t) + "-" + std::to_string(i);
                service->installDMG({{"appName", "A"},
                                     {"payloadData", "https://h/a"},
                                     {"jobId", row},
                                     {"rowId", row}},
                                    {}, [](bool) {});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(steps->sizesAtStop, std::vector<std::size_t>{0});
    EXPECT_EQ(steps->acks->acks.values().size(), std::size_t{kThreads * kPerThread});
}

}  // namespace
}  // namespace corvane::apps
