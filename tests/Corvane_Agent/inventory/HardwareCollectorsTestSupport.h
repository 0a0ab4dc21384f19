#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/support/MainLoop.h"

// The nine hardware collectors run through the real helper tool, with the "system_profiler" and
// "scutil" stubs of tests/fixtures/bin printing reports of tests/fixtures/profiler.
namespace corvane::testing {

using CollectorStart =
    void (inventory::ComplienceJobNHelper::*)(inventory::ComplienceJobNHelper::Completion) const;

struct CollectorRow {
    std::string name;
    CollectorStart start;
    std::vector<std::string> arguments;
};

inline const std::vector<CollectorRow>& allCollectors() {
    using H = inventory::ComplienceJobNHelper;
    static const std::vector<CollectorRow> rows = {
        {"systemNameInfo", &H::systemNameInfo, {"--get", "ComputerName"}},
        {"ramInfo", &H::ramInfo, {"SPMemoryDataType", "-json"}},
        {"uefiInfo", &H::uefiInfo, {"SPHardwareDataType", "-json"}},
        {"storageInfo", &H::storageInfo, {"SPStorageDataType", "-json"}},
        {"displayInfo", &H::displayInfo, {"SPDisplaysDataType", "-json"}},
        {"gpuInfo", &H::gpuInfo, {"SPDisplaysDataType", "-json"}},
        {"batteryInfo", &H::batteryInfo, {"SPPowerDataType", "-json"}},
        {"processorInfo", &H::processorInfo, {"SPHardwareDataType", "-json"}},
        {"motherboardInfo", &H::motherboardInfo, {"SPHardwareDataType", "-json"}},
    };
    return rows;
}

// One collector call's results, as many as it delivers.
class CollectorResults {
  public:
    inventory::ComplienceJobNHelper::Completion completion() {
        return [this](Result<std::string> result) {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            onMainThread_ = onMainThread_ || isMainThread();
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    Result<std::string> first() const {
        std::lock_guard lock(mutex_);
        return results_.front();
    }
    // Whether a result came on the main thread (the test's while it pumps) rather than the
    // helper's queue.
    bool anyOnMainThread() const {
        std::lock_guard lock(mutex_);
        return onMainThread_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Result<std::string>> results_;  // guarded by mutex_
    bool onMainThread_ = false;                 // guarded by mutex_
};

class HardwareCollectorsTest : public RootStepsTest {
  protected:
    HardwareCollectorsTest() {
        setProfilerReport("SPMemoryDataType", "memory-modules.json");
        setProfilerReport("SPHardwareDataType", "hardware-apple-silicon.json");
        setProfilerReport("SPStorageDataType", "storage.json");
        setProfilerReport("SPDisplaysDataType", "displays-after-preamble.txt");
        setProfilerReport("SPPowerDataType", "power.json");
        setStubOutput("scutil", "Office Mac\n");
    }
    ~HardwareCollectorsTest() override { std::filesystem::remove(profilerHold()); }

    // What "system_profiler <dataType>" prints: the named report of tests/fixtures/profiler.
    void setProfilerReport(const std::string& dataType, const std::string& fixture) {
        std::filesystem::create_directories(stubFolder());
        std::filesystem::copy_file(std::filesystem::path(CORVANE_PROFILER_FIXTURES) / fixture,
                                   stubFolder() / ("system_profiler." + dataType + ".out"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // While this file exists, every profiler run waits.
    std::filesystem::path profilerHold() const { return stubFolder() / "system_profiler.hold"; }

    // Starts the collector and waits, pumping the main queue, until its result arrives.
    Result<std::string> collect(CollectorStart start, CollectorResults& results) {
        (helper_.*start)(results.completion());
        EXPECT_TRUE(pumpMainUntil([&] { return results.count() > 0; }, std::chrono::seconds(30)));
        return results.first();
    }

    inventory::ComplienceJobNHelper helper_{{&bed_.remote}};
};

}  // namespace corvane::testing
