#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "Corvane_Agent/inventory/USBBlockHandler.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane::inventory::testing {

inline const std::string kStickAddress = "file:///media/STICK/";

// USB blocking over `fixture`'s mount table and sysfs, the udisks runs going to `udisks`.
inline USBBlockEnvironment fixtureEnvironment(const corvane::testing::VolumeFixture& fixture,
                                              std::shared_ptr<process::ProcessRunner> udisks,
                                              Clock& clock) {
    const volumes::MountTable::Locations locations = fixture.locations();
    USBBlockEnvironment environment;
    environment.volumes = std::make_shared<volumes::MountTable>(locations);
    environment.disks = std::make_shared<volumes::UdisksDiskUtility>(std::move(udisks),
                                                                     kDiskutilTimeout, locations);
    environment.clock = &clock;
    return environment;
}

// The device node udisks is asked about for a fixture partition ("sdb1").
inline std::string fixtureNode(const std::string& partition) {
    return paths::resolve("/dev/" + partition).string();
}

// The fixture's mount table (a USB stick among SATA volumes), the recorded udisks runs, the manual
// clock and the recorded log.
class USBBlockTest : public ::testing::Test {
  protected:
    ~USBBlockTest() override { log_->uninstall(); }

    USBBlockEnvironment environment() { return fixtureEnvironment(fixture_, udisks_, clock_); }
    void scan() { USBBlockHandler(environment()).ejectAllUSBsAtLaunch(); }
    // Waits (in real time, for work on other threads) until `condition` holds.
    static bool eventually(std::function<bool()> condition) {
        return corvane::testing::pumpMainUntil(std::move(condition));
    }
    bool logged(const std::string& message) const { return log_->has(LogLevel::INFO, message); }

    corvane::testing::TempRoot root_;
    corvane::testing::VolumeFixture fixture_{root_};
    ManualClock clock_;
    std::shared_ptr<corvane::testing::UdisksRecorder> udisks_ =
        std::make_shared<corvane::testing::UdisksRecorder>();
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
};

}  // namespace corvane::inventory::testing
