#include <gtest/gtest.h>

#include <thread>

#include "Corvane_Agent/inventory/DeviceManager.h"
#include "tests/Corvane_Agent/inventory/DeviceInfoTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::inventory::testing {
namespace {

using corvane::testing::FakeManagementServer;
using corvane::testing::pumpMainUntil;

TEST(DeviceInfoConcurrencyTest, ReportsStartedTogetherEachPostOneCompleteBody) {
    constexpr std::size_t kReporters = 8;
    const auto log = corvane::testing::RecordingLogWriter::install();
    DeviceInfoBed bed;
    const auto environment = bed.environment();
    std::vector<std::thread> reporters;
    for (std::size_t i = 0; i < kReporters; ++i) {
        reporters.emplace_back([environment] { DeviceManager(environment).sendDeviceInfo(); });
    }
    for (auto& reporter : reporters) {
        reporter.join();
    }
    // Eight collections of every device fact at once take long under ThreadSanitizer on a busy
    // machine; the limit only bounds a hang.
    constexpr std::chrono::minutes kLimit{2};
    ASSERT_TRUE(pumpMainUntil([&] { return bed.clock.pendingCount() == kReporters; }, kLimit));
    bed.clock.advance(std::chrono::seconds(1));
    const auto loggedErrors = [&] {
        std::string errors;
        for (const auto& entry : log->entries()) {
            if (entry.level == LogLevel::ERROR) {
                errors += "\n" + entry.message;
            }
        }
        return errors;
    };
    const auto received = [&] {
        return bed.server.requestCount(FakeManagementServer::kVornServicePath);
    };
    ASSERT_TRUE(pumpMainUntil([&] { return received() == kReporters; }, kLimit))
        << received() << " reports received; errors logged: " << loggedErrors();
    for (const auto& report : bed.reports()) {
        EXPECT_EQ(report.size(), 20u);
        EXPECT_EQ(report["AdditionalMACAddresses"].size(), 1u);
    }
    log->uninstall();
}

}  // namespace
}  // namespace corvane::inventory::testing
