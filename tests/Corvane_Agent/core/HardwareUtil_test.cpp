#include "Corvane_Agent/core/HardwareUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "platform/screen/X11ScreenModes.h"
#include "tests/support/DummyXorg.h"
#include "tests/support/FakeScreenModes.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using screen::ScreenMode;

constexpr ScreenMode kFullHd{1920, 1080};
constexpr ScreenMode kLowered{1280, 800};

class HardwareUtilTest : public ::testing::Test {
  protected:
    HardwareUtil make(std::string machine) {
        HardwareEnvironment environment;
        environment.machineName = [machine] { return machine; };
        environment.screenModes = screen_;
        return HardwareUtil(std::move(environment));
    }
    std::size_t logLines() const { return log_->entries().size(); }

    testing::TempRoot root_;
    std::shared_ptr<testing::FakeScreenModes> screen_ = std::make_shared<testing::FakeScreenModes>(
        kFullHd, std::vector<ScreenMode>{kFullHd, kLowered});
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    ~HardwareUtilTest() override { log_->uninstall(); }
};

TEST_F(HardwareUtilTest, SerialNumberComesFromTheOneSerialReader) {
    struct Case {
        const char* name;
        std::optional<std::string> productSerial;
        std::optional<std::string> machineId;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"DMI serial", "C02TEST0001\n", "0123abcd\n", "C02TEST0001"},
        {"machine ID without DMI", std::nullopt, "0123abcd\n", "0123abcd"},
        {"neither", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempRoot root;
        if (c.productSerial) {
            root.writeFile("sys/class/dmi/id/product_serial", *c.productSerial);
        }
        if (c.machineId) {
            root.writeFile("etc/machine-id", *c.machineId);
        }
        HardwareEnvironment environment;
        environment.serialNumber =
            std::make_shared<DmiSerialNumber>(root.path() / "sys", root.path() / "etc/machine-id");
        EXPECT_EQ(HardwareUtil(std::move(environment)).getSerialNumber(), c.expected);
    }
    EXPECT_EQ(HardwareUtil(HardwareEnvironment{}).getSerialNumber(), "");
}

TEST_F(HardwareUtilTest, CpuBrandIsTheFirstModelNameAsText) {
    struct Case {
        const char* name;
        std::optional<std::string> cpuInfo;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"x86",
         "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ "
         "2.20GHz\nprocessor\t: 1\nmodel name\t: Second CPU\n",
         "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"no model name", "processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n", ""},
        {"invalid UTF-8", "model name\t: Fast\xff\xe2\x82 CPU\n", "Fast\uFFFD\uFFFD CPU"},
        {"zero byte ends it", std::string("model name\t: Core\0junk\n", 23), "Core"},
        {"no file", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempRoot root;
        if (c.cpuInfo) {
            root.writeFile("proc/cpuinfo", *c.cpuInfo);
        }
        HardwareEnvironment environment;
        environment.cpuInfo = root.path() / "proc/cpuinfo";
        EXPECT_EQ(HardwareUtil(std::move(environment)).getCPUBrand(), c.expected);
    }
}

TEST_F(HardwareUtilTest, IntelMachinesSwitchNothingAndLogNothing) {
    for (const char* machine : {"x86_64", "i386 x86_64"}) {
        const HardwareUtil hardware = make(machine);
        EXPECT_EQ(hardware.getCurrentScreenResolution(), "");
        hardware.setScreenForRemoteForM1AndM2Macs("1280x800");
        hardware.setScreenForOriginalResolution("1920x1080");
    }
    EXPECT_TRUE(screen_->switches().empty());
    EXPECT_EQ(logLines(), 0u);
}

TEST_F(HardwareUtilTest, ResolutionIsTheMainOutputsModeAsText) {
    EXPECT_EQ(make("aarch64").getCurrentScreenResolution(), "1920x1080");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2] Getting the current resolution..."));
    screen_ = std::make_shared<testing::FakeScreenModes>(std::nullopt, std::vector<ScreenMode>{});
    EXPECT_EQ(make("arm64").getCurrentScreenResolution(), "") << "no display";
}

TEST_F(HardwareUtilTest, LoweringTakesTheOfferedModeNearestTheWantedOne) {
    struct Case {
        const char* name;
        std::vector<ScreenMode> offers;
        std::vector<ScreenMode> switches;
    };
    const std::vector<Case> cases = {
        {"offered as such", {kFullHd, {1440, 900}, kLowered, {1024, 768}}, {kLowered}},
        {"nearest", {kFullHd, {1366, 768}, {1024, 768}}, {{1366, 768}}},
        {"first of equals", {kFullHd, {1280, 810}, {1280, 790}}, {{1280, 810}}},
        {"already the nearest", {kFullHd}, {}},
        {"nothing offered", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen_ = std::make_shared<testing::FakeScreenModes>(kFullHd, c.offers);
        make("arm64").setScreenForRemoteForM1AndM2Macs("1280x800");
        EXPECT_EQ(screen_->switches(), c.switches);
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2] Changing the resolution for M1 and M2 macs..."));
}

// The given resolution wins; without one the screen goes back to what the lowering replaced, so
// a session on a display that appeared after start-up does not leave it lowered.
TEST_F(HardwareUtilTest, RestoreTakesTheGivenResolutionElseTheReplacedMode) {
    const HardwareUtil hardware = make("arm64");
    hardware.setScreenForOriginalResolution("");
    EXPECT_TRUE(screen_->switches().empty());
    EXPECT_EQ(logLines(), 0u) << "nothing to restore";

    hardware.setScreenForRemoteForM1AndM2Macs("1280x800");
    hardware.setScreenForRemoteForM1AndM2Macs("1280x800");
    hardware.setScreenForOriginalResolution("");
    EXPECT_EQ(screen_->current(), kFullHd) << "the first lowering's mode, not the second's";
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2] Changing the resolution back to original..."));

    hardware.setScreenForRemoteForM1AndM2Macs("1280x800");
    screen_->setRefuse(true);
    hardware.setScreenForOriginalResolution("");
    screen_->setRefuse(false);
    EXPECT_EQ(screen_->current(), kLowered) << "refused";
    hardware.setScreenForOriginalResolution("");
    EXPECT_EQ(screen_->current(), kFullHd) << "a refused restore is tried again";

    hardware.setScreenForRemoteForM1AndM2Macs("1280x800");
    const auto before = screen_->switches().size();
    for (const char* value :
         {"1280x800'; touch x; '", "1280x", "x800", "12 80x800", "99999999999x800"}) {
        hardware.setScreenForOriginalResolution(value);
    }
    EXPECT_EQ(screen_->switches().size(), before) << "not a resolution: only logged";
    hardware.setScreenForOriginalResolution("1920x1080");
    EXPECT_EQ(screen_->current(), kFullHd);
}

// Through XRandR on an Xorg of the test's own: lowered for a session, back when it ends.
TEST_F(HardwareUtilTest, SessionLowersAndRestoresARealScreen) {
    const testing::DummyXorg display;
    ASSERT_FALSE(display.name().empty()) << "Xorg with the dummy driver did not start";
    const auto modes = std::make_shared<screen::X11ScreenModes>(display.name());
    HardwareEnvironment environment;
    environment.machineName = [] { return std::string("aarch64"); };
    environment.screenModes = modes;
    const HardwareUtil hardware(std::move(environment));
    const std::string atStart = hardware.getCurrentScreenResolution();
    EXPECT_EQ(atStart, "1920x1080");
    hardware.setScreenForRemoteForM1AndM2Macs("1280x800");
    EXPECT_EQ(modes->current(), kLowered);
    hardware.setScreenForOriginalResolution(atStart);
    EXPECT_EQ(modes->current(), kFullHd);
}

}  // namespace
}  // namespace corvane
