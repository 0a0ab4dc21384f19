#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "shared/RuvuvuzuError.h"
#include "tests/Corvane_Agent/inventory/HardwareCollectorsTestSupport.h"
#include "tests/support/Gate.h"

namespace corvane::testing {
namespace {

using inventory::ComplienceJobNHelper;

TEST_F(HardwareCollectorsTest, EveryCollectorRunsItsCommandAsRootAndCompletesOnTheMainQueue) {
    for (const CollectorRow& row : allCollectors()) {
        CollectorResults results;
        const Result<std::string> result = collect(row.start, results);
        ASSERT_TRUE(result.ok()) << row.name << ": " << result.error().description;
        EXPECT_FALSE(result.value().empty()) << row.name;
        EXPECT_FALSE(results.anyOnMainThread()) << row.name;
        const std::string tool = row.name == "systemNameInfo" ? "scutil" : "system_profiler";
        EXPECT_EQ(stubCalls(tool).back(), row.arguments) << row.name;
    }
    CollectorResults name;
    EXPECT_EQ(collect(&ComplienceJobNHelper::systemNameInfo, name).value(),
              R"({"SystemName":"Office Mac"})");
    pumpMainUntilIdle();

    // Collectors share no output: three watched hardware types run the profiler three times.
    std::filesystem::remove(stubFolder() / "system_profiler.args");
    CollectorResults uefi, processor, motherboard;
    helper_.uefiInfo(uefi.completion());
    helper_.processorInfo(processor.completion());
    helper_.motherboardInfo(motherboard.completion());
    ASSERT_TRUE(
        pumpMainUntil([&] { return uefi.count() + processor.count() + motherboard.count() == 3; },
                      std::chrono::seconds(30)));
    const auto calls = stubCalls("system_profiler");
    EXPECT_EQ(std::count(calls.begin(), calls.end(),
                         std::vector<std::string>{"SPHardwareDataType", "-json"}),
              3);
    EXPECT_EQ(processor.first().value(),
              R"({"chipType":"Apple M2","numberProcessors":"proc 8:4:4"})");
}

TEST_F(HardwareCollectorsTest, DisplaysReportWithoutScreensFailsOnlyTheDisplayCollector) {
    setProfilerReport("SPDisplaysDataType", "displays-without-screens.json");
    CollectorResults display, gpu;
    EXPECT_EQ(collect(&ComplienceJobNHelper::displayInfo, display).error(),
              (Error{"Invalid JSON string.", 0, ""}));
    EXPECT_TRUE(collect(&ComplienceJobNHelper::gpuInfo, gpu).ok());
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(HardwareCollectorsTest, ProfilerOutputThatIsNoJsonFailsWithTheReadersError) {
    setStubOutput("system_profiler", "env: system_profiler: No such file or directory\n", 127);
    std::filesystem::remove(stubFolder() / "system_profiler.SPPowerDataType.out");
    CollectorResults battery;
    const Result<std::string> result = collect(&ComplienceJobNHelper::batteryInfo, battery);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Error parsing JSON in batteryInfo: " + result.error().description +
                              " output :- env: system_profiler: No such file "
                              "or directory\n"));
}

TEST_F(HardwareCollectorsTest, EarlyFailuresCompleteBeforeTheCollectorReturns) {
    const std::filesystem::path notExecutable = bed_.root.path() / "env";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    const ComplienceJobNHelper withoutEnv({&bed_.remote, notExecutable.string()});
    CountingProxySource unreachable;
    const ComplienceJobNHelper withoutHelper({&unreachable});
    const Error noHelper = RuvuvuzuError::helperConnection("not reachable in this test").toError();
    for (const CollectorRow& row : allCollectors()) {
        CollectorResults shell;
        (withoutEnv.*row.start)(shell.completion());
        ASSERT_EQ(shell.count(), 1u) << row.name;
        EXPECT_EQ(shell.first().error(),
                  (Error{"InvalidShellCommand", 0, "Invalid shell command"}));

        CollectorResults proxy;
        (withoutHelper.*row.start)(proxy.completion());
        ASSERT_EQ(proxy.count(), 1u) << row.name;
        EXPECT_EQ(proxy.first().error(), noHelper);
        EXPECT_TRUE(log_->has(LogLevel::INFO,
                              "Error executing script " + row.name + ": " + noHelper.description))
            << row.name;
    }
    EXPECT_EQ(log_->entries().size(), allCollectors().size());
    EXPECT_FALSE(std::filesystem::exists(stubFolder() / "system_profiler.args"));
    EXPECT_FALSE(std::filesystem::exists(stubFolder() / "scutil.args"));
}

// A helper proxy whose one reply is empty: neither output nor error.
class EmptyReplyProxy : public HelperProtocol, public HelperProxySource {
  public:
    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        return std::shared_ptr<HelperProtocol>(std::shared_ptr<HelperProtocol>{}, this);
    }
    void executeScriptAt(std::vector<std::string>, std::function<void(HelperScriptReply)> then,
                         HelperCallOptions) override {
        std::thread([then = std::move(then)] { then(HelperScriptReply{}); }).join();
    }
    void executeAsyncCommandAt(std::vector<std::string>, const Url&,
                               std::function<void(HelperAsyncReply)> then,
                               HelperCallOptions) override {
        then(HelperAsyncReply{});
    }
};

TEST_F(HardwareCollectorsTest, EmptyHelperReplyFailsUnderTheReplyHandlersName) {
    EmptyReplyProxy empty;
    ComplienceJobNHelper::Neighbours neighbours{&empty};
    neighbours.queue = DispatchQueue::serial("test.compliance");
    const ComplienceJobNHelper collectors(neighbours);
    const Error unknown = RuvuvuzuError::unknown().toError();
    for (const CollectorRow& row : allCollectors()) {
        CollectorResults results;
        // The reply comes at once, but is handled on the helper's queue, never before the start
        // returns.
        Gate held;
        neighbours.queue->async([&held] { held.wait(); });
        (collectors.*row.start)(results.completion());
        EXPECT_EQ(results.count(), 0u) << row.name;
        held.open();
        ASSERT_TRUE(pumpMainUntil([&] { return results.count() == 1; })) << row.name;
        EXPECT_EQ(results.first().error(), unknown);
        const std::string handler = row.name == "displayInfo" ? "handleDisplayExecutionResult"
                                    : row.name == "gpuInfo"   ? "handlegpuExecutionResult"
                                                              : row.name;
        EXPECT_TRUE(log_->has(LogLevel::INFO,
                              "Error executing script " + handler + ": " + unknown.description))
            << row.name;
    }
}

TEST_F(HardwareCollectorsTest, StuckProfilerFailsWithTheTimeOutWhileOthersDeliver) {
    std::filesystem::create_directories(stubFolder());
    std::ofstream(profilerHold()) << "";
    CollectorResults ram, name;
    helper_.ramInfo(ram.completion());
    helper_.systemNameInfo(name.completion());
    ASSERT_TRUE(pumpMainUntil([&] { return name.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(name.first().ok());
    ASSERT_TRUE(
        waitUntil([&] { return std::filesystem::exists(stubFolder() / "system_profiler.args"); }));
    ASSERT_TRUE(waitUntil([&] { return bed_.clock.pendingCount() >= 1; }));
    EXPECT_EQ(ram.count(), 0u);

    bed_.clock.advance(inventory::kHardwareCollectorTimeout);
    ASSERT_TRUE(pumpMainUntil([&] { return ram.count() == 1; }));
    EXPECT_EQ(ram.first().error().description,
              "Helper connection error. No reply from " + kHelperLabel + " in time");
    std::filesystem::remove(profilerHold());
}

}  // namespace
}  // namespace corvane::testing
