#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Corvane_Agent/inventory/USBBlockHandler.h"
#include "platform/dispatch/Clock.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane::inventory::testing {

// Real children on the manual clock, counting the runs that have ended: once the last run a test
// expects has ended, no scan touches the clock again.
class CountingRunner : public process::ProcessRunner {
  public:
    explicit CountingRunner(Clock& clock) : inner_(clock) {}
    Result<process::RunResult> run(const process::RunRequest& request) override {
        auto result = inner_.run(request);
        ++finished_;
        return result;
    }
    int finished() const { return finished_.load(); }

  private:
    process::SystemProcessRunner inner_;
    std::atomic<int> finished_{0};
};

inline const std::string kStickAddress = "file:///media/STICK/";

// A fixture mount table, the stub on PATH answering "PCI" for every volume and "USB" for STICK,
// the manual clock and the recorded log.
class USBBlockTest : public ::testing::Test {
  protected:
    USBBlockTest() {
        stub_.answer("info", "",
                     corvane::testing::DiskutilStub::description("PCI", false, "/dev/disk0s1"));
        stub_.answer("info", kStickAddress,
                     corvane::testing::DiskutilStub::description("USB", true, "/dev/disk4s1"));
    }
    ~USBBlockTest() override { log_->uninstall(); }

    USBBlockEnvironment environment() {
        USBBlockEnvironment environment;
        environment.volumes = std::make_shared<volumes::MountTable>(
            volumes::MountTable::Locations{fixture_.mountInfo(), fixture_.sysfsRoot()});
        environment.runner = runner_;
        environment.clock = &clock_;
        return environment;
    }
    void scan() { USBBlockHandler(environment()).ejectAllUSBsAtLaunch(); }
    // Waits (in real time, for work on other threads) until `condition` holds.
    static bool eventually(std::function<bool()> condition) {
        return corvane::testing::pumpMainUntil(std::move(condition));
    }
    bool logged(const std::string& message) const { return log_->has(LogLevel::INFO, message); }

    corvane::testing::TempRoot root_;
    corvane::testing::VolumeFixture fixture_{root_};
    corvane::testing::DiskutilStub stub_{root_, corvane::testing::fixturesBin()};
    ManualClock clock_;
    std::shared_ptr<CountingRunner> runner_ = std::make_shared<CountingRunner>(clock_);
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
};

}  // namespace corvane::inventory::testing
