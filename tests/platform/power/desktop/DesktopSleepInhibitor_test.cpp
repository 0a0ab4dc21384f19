#include "platform/power/desktop/DesktopSleepInhibitor.h"

#include <gtest/gtest.h>

#include "Corvane_Agent/core/SleepManager.h"
#include "tests/platform/power/desktop/ScreenSaverTestSupport.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

const std::vector<std::string> kHoldAndRelease = {
    "Inhibit(Corvane Agent, Preventing sleep during active session)", "UnInhibit(41)"};

class DesktopSleepInhibitorTest : public ::testing::Test {
  protected:
    ~DesktopSleepInhibitorTest() override { log_->uninstall(); }

    // The agent's hold, chosen for a session that has the private bus and no X display.
    SleepManager sleepManager() {
        return SleepManager(power::makeDesktopSleepInhibitor(agentBus_, ""));
    }

    testing::PrivateSessionBus bus_;
    QDBusConnection agentBus_ = bus_.connect("agent");
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
};

TEST_F(DesktopSleepInhibitorTest, SleepManagerHoldsAndReleasesThroughTheScreenSaverService) {
    testing::ServedScreenSaver service(bus_);
    SleepManager manager = sleepManager();

    manager.allowSleep();
    EXPECT_TRUE(service.fake().calls().empty());
    EXPECT_TRUE(log_->entries().empty());

    manager.preventSleep();
    EXPECT_TRUE(manager.isSleepPreventionActiveState());
    EXPECT_EQ(manager.assertionID(), 41u);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sleep prevented successfully"));

    manager.allowSleep();
    EXPECT_FALSE(manager.isSleepPreventionActiveState());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sleep allowed successfully"));
    EXPECT_EQ(service.fake().calls(), kHoldAndRelease);
}

TEST_F(DesktopSleepInhibitorTest, RefusedReleaseKeepsTheHoldAndTheNextAllowTriesAgain) {
    testing::ServedScreenSaver service(bus_);
    SleepManager manager = sleepManager();
    manager.preventSleep();
    service.fake().failNextReleases(1);

    manager.allowSleep();
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to allow sleep"));
    EXPECT_TRUE(manager.isSleepPreventionActiveState());

    manager.allowSleep();
    EXPECT_FALSE(manager.isSleepPreventionActiveState());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sleep allowed successfully"));
    EXPECT_EQ(service.fake().calls(),
              (std::vector<std::string>{kHoldAndRelease[0], "UnInhibit(41)", "UnInhibit(41)"}));
}

TEST_F(DesktopSleepInhibitorTest, WithoutServiceOrDisplayTheSessionHasNoWayToHold) {
    const QDBusConnection noBus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/corvane-bus"), QStringLiteral("no-bus"));
    struct Case {
        const char* name;
        QDBusConnection bus;
        std::string display;
    };
    // "unix/" keeps Xlib from trying TCP: no server can answer for that display.
    const std::vector<Case> cases = {
        {"bus without the service, no display", agentBus_, ""},
        {"bus without the service, unreachable display", agentBus_, "unix/:4097"},
        {"no bus, no display", noBus, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto inhibitor = power::makeDesktopSleepInhibitor(testCase.bus, testCase.display);
        EXPECT_EQ(inhibitor, nullptr);

        SleepManager manager(inhibitor);
        manager.preventSleep();
        EXPECT_FALSE(manager.isSleepPreventionActiveState());
    }
    EXPECT_EQ(log_->entries().size(), cases.size());
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to prevent sleep"));
}

}  // namespace
}  // namespace corvane
