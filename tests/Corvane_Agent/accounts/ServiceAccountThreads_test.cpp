#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using Status = ServiceAccountStatus;

class ServiceAccountThreadsTest : public ::testing::Test {
  protected:
    void TearDown() override { recorder_->uninstall(); }

    testing::ServiceAccountBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

// Each completion runs before the next update starts, so the stored count it sees is the one its
// own update left; the reads of the cache and texts run beside the updates.
TEST_F(ServiceAccountThreadsTest, UpdatesFromFourThreadsLoseNoneAndKeepEachThreadsOrder) {
    auto service = bed_.make();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)service->currentState();
            (void)service->serviceAccountStatusForDisplay();
            (void)service->serviceAccountStatusForDeviceInfo();
        }
    });
    std::mutex mutex;
    std::map<int, std::vector<std::int64_t>> seenByThread;  // guarded by mutex
    std::atomic<int> completions{0};
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread) {
        writers.emplace_back([&, thread] {
            for (int update = 0; update < 5; ++update) {
                service->updateState(true, Status::failed, [&, thread] {
                    const auto stored = bed_.storedState();
                    std::lock_guard lock(mutex);
                    seenByThread[thread].push_back(stored ? stored->attempts : -1);
                    completions += 1;
                });
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    ASSERT_TRUE(testing::waitUntil([&] { return completions == 20; }));
    stop = true;
    reader.join();

    EXPECT_EQ(bed_.storedState()->attempts, 20);
    EXPECT_EQ(service->currentState()->attempts, 20);
    std::lock_guard lock(mutex);
    std::set<std::int64_t> all;
    for (const auto& [thread, seen] : seenByThread) {
        EXPECT_EQ(seen.size(), 5u) << thread;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << thread;
        all.insert(seen.begin(), seen.end());
    }
    EXPECT_EQ(all.size(), 20u);
    EXPECT_EQ(*all.begin(), 1);
}

TEST_F(ServiceAccountThreadsTest, ReadersRaceTheInitialiserRemovalsAndResets) {
    bed_.storeState({1, testing::secondOfJanuary(), Status::successwithsecuretoken});
    auto service = bed_.make();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int index = 0; index < 2; ++index) {
        readers.emplace_back([&] {
            while (!stop) {
                (void)service->currentState();
                (void)service->serviceAccountStatusForDisplay();
                (void)service->serviceAccountStatusForDeviceInfo();
                (void)service->lastStatus();
            }
        });
    }
    // The removals report back on this thread at the end, so that nothing they log is still
    // running when the test is over.
    bed_.keychain->holdRemovals = true;
    std::atomic<int> completions{0};
    for (int round = 0; round < 5; ++round) {
        service->resetState([&] { completions += 1; });
        service->removePasswordOrStateFromKeychain(true, true);
        service->setCurrentState(
            ServiceAccountState{round, testing::secondOfJanuary(), Status::canceled});
    }
    ASSERT_TRUE(testing::waitUntil([&] { return completions == 5; }));
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    bed_.keychain->releaseRemovals();
}

}  // namespace
}  // namespace corvane
