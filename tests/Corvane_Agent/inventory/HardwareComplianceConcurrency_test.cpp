#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/inventory/BootTime.h"
#include "platform/defaults/DefaultsLimits.h"
#include "tests/Corvane_Agent/inventory/HardwareCollectorsTestSupport.h"

namespace corvane::testing {
namespace {

using inventory::ComplienceJobNHelper;

// Every report is answered with text, so nothing is stored and each check reports.
class HardwareComplianceConcurrencyTest : public HardwareCollectorsTest {
  protected:
    HardwareComplianceConcurrencyTest() {
        previousDefaults_ = UserDefaults::setStandard(
            std::make_shared<UserDefaults>(std::string(defaults::kStandardDomain)));
        ComplienceJobNHelper::Reporting reporting;
        reporting.timeZone = "UTC";
        reporting.preferences = &UserDefaults::standard();
        reporting.bootTime = std::make_shared<inventory::ProcStatBootTime>("/proc");
        reporting.deviceId = [] { return std::string("D1"); };
        reporting.post = [this](const std::string&, const std::string& body, const std::string&,
                                auto completion) {
            {
                std::lock_guard lock(mutex_);
                (body.find("<CompliancePolicy>28<") != std::string::npos ? hardwareReports_
                                                                         : uptimeReports_)++;
            }
            completion(std::string("<Response>later</Response>"));
        };
        ComplienceJobNHelper::Neighbours neighbours{&bed_.remote};
        neighbours.queue = queue_;
        compliance_ =
            std::make_unique<ComplienceJobNHelper>(std::move(neighbours), std::move(reporting));
    }
    ~HardwareComplianceConcurrencyTest() override {
        // The reports' answers are stored on the helper's queue.
        queue_->sync([] {});
        pumpMainUntilIdle();
        UserDefaults::setStandard(previousDefaults_);
    }
    int reports(const int& counter) {
        std::lock_guard lock(mutex_);
        return counter;
    }

    std::shared_ptr<UserDefaults> previousDefaults_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.compliance");
    std::unique_ptr<ComplienceJobNHelper> compliance_;
    std::mutex mutex_;
    int hardwareReports_ = 0;  // guarded by mutex_
    int uptimeReports_ = 0;    // guarded by mutex_
};

TEST_F(HardwareComplianceConcurrencyTest, BaselineCheckAndUptimeRunFromSeveralThreads) {
    constexpr int kThreads = 4;
    std::atomic<int> saved{0};
    std::atomic<bool> savedOnMain{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            compliance_->saveHardwareComplianceDataList({"RAM", "GPU", "Bogus"}, [&] {
                savedOnMain = savedOnMain || isMainThread();
                ++saved;
            });
            compliance_->checkHardwareCompliance({"RAM", "GPU", "Battery"});
            compliance_->checkUptimeCompliant(0, "Immediately");
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(reports(uptimeReports_), kThreads);
    ASSERT_TRUE(
        pumpMainUntil([&] { return saved == kThreads && reports(hardwareReports_) == kThreads; },
                      std::chrono::seconds(60)));
    EXPECT_FALSE(savedOnMain);
    EXPECT_TRUE(UserDefaults::standard().string("ComplianceValues").has_value());
}

}  // namespace
}  // namespace corvane::testing
