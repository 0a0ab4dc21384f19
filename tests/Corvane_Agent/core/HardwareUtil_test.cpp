#include "Corvane_Agent/core/HardwareUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/helper_client/ProcUtil.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

constexpr const char* kListing = " list | grep 'Resolution:'";

// PATH with the stub tools first (or, with `stubs` false, without any displayplacer) for the
// object's lifetime.
class StubPath {
  public:
    explicit StubPath(bool stubs = true) {
        const char* path = std::getenv("PATH");
        previous_ = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv(
            "PATH",
            (stubs ? corvane::testing::fixturesBin() + (":" + previous_) : "/usr/bin:/bin").c_str(),
            1);
    }
    ~StubPath() { ::setenv("PATH", previous_.c_str(), 1); }

  private:
    std::string previous_;
};

// A shell that records the command lines and prints a fixed output.
struct FakeShell {
    std::string output;
    std::mutex mutex;
    std::vector<std::string> commands;

    std::function<std::string(std::string_view)> runner() {
        return [this](std::string_view command) {
            std::lock_guard lock(mutex);
            commands.emplace_back(command);
            return output;
        };
    }
};

class HardwareUtilTest : public ::testing::Test {
  protected:
    HardwareUtil make(std::string machine) {
        HardwareEnvironment environment;
        environment.machineName = [machine] { return machine; };
        environment.runShellCommand = shell_.runner();
        return HardwareUtil(std::move(environment));
    }
    std::size_t logLines() const { return log_->entries().size(); }

    testing::TempRoot root_;
    FakeShell shell_;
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

TEST_F(HardwareUtilTest, IntelMachinesRunNothingAndLogNothing) {
    shell_.output = "Resolution: 1280x800\n";
    for (const char* machine : {"x86_64", "i386 x86_64"}) {
        const HardwareUtil hardware = make(machine);
        EXPECT_EQ(hardware.getCurrentScreenResolution(), "");
        hardware.setScreenForOriginalResolution("1280x800");
        hardware.setScreenForRemoteForM1AndM2Macs("displayplacer 'id:1 res:1280x800 scaling:on'");
    }
    EXPECT_TRUE(shell_.commands.empty());
    EXPECT_EQ(logLines(), 0u);
}

TEST_F(HardwareUtilTest, ResolutionIsTheFirstValueUpToItsLineEnd) {
    struct Case {
        const char* name;
        std::string output;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one line", "Resolution: 1280x800\n", "1280x800"},
        {"two screens", "Resolution: 2560x1440\nResolution: 1280x800\n", "2560x1440"},
        {"last line without a line end", "Resolution: 1280x800", "1280x800"},
        {"empty value", "Resolution: \n", ""},
        {"tool missing", "bash: line 1: /usr/local/bin/displayplacer: No such file or directory\n",
         ""},
        {"no output", "", ""},
    };
    const StubPath path(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_.output = c.output;
        for (const char* machine : {"arm64", "aarch64"}) {
            const auto before = logLines();
            EXPECT_EQ(make(machine).getCurrentScreenResolution(), c.expected);
            ASSERT_EQ(logLines(), before + 1);
            EXPECT_EQ(log_->entries().back().level, LogLevel::INFO);
            EXPECT_EQ(log_->entries().back().message, "[V2] Getting the current resolution...");
        }
    }
    // Without displayplacer on PATH the command names the usual path, so the shell reports it.
    EXPECT_EQ(shell_.commands.back(), std::string("/usr/local/bin/displayplacer") + kListing);
}

TEST_F(HardwareUtilTest, LoweringRunsTheGivenCommandUnchanged) {
    const std::string command = "/opt/tools/displayplacer 'id:1 res:1280x800 scaling:on' # as is";
    make("arm64").setScreenForRemoteForM1AndM2Macs(command);
    EXPECT_EQ(shell_.commands, std::vector<std::string>{command});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2] Changing the resolution for M1 and M2 macs..."));
}

// Through the real shell and the displayplacer stub of tests/fixtures/bin.
class DisplayplacerStubTest : public HardwareUtilTest {
  protected:
    HardwareUtil makeReal(std::string machine) {
        HardwareEnvironment environment;
        environment.machineName = [machine] { return machine; };
        environment.runShellCommand = [](std::string_view command) {
            return ProcUtil::runShellCommand(command);
        };
        return HardwareUtil(std::move(environment));
    }
    std::string recordedArguments() const {
        std::ifstream in(stubs_ / "displayplacer.args");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    StubPath path_;
    std::filesystem::path stubs_ = root_.path() / "tmp/stubs";
};

TEST_F(DisplayplacerStubTest, ReadingFindsTheStubOnPath) {
    root_.writeFile("tmp/stubs/displayplacer.out",
                    "Persistent screen id: 1\nResolution: 1280x800\nScaling: on\n");
    EXPECT_EQ(makeReal("arm64").getCurrentScreenResolution(), "1280x800");
    EXPECT_EQ(recordedArguments(), "list\n--\n");
    EXPECT_EQ(HardwareUtil::displayplacerProgram(),
              (std::filesystem::path(corvane::testing::fixturesBin()) / "displayplacer").string());
}

TEST_F(DisplayplacerStubTest, RestoreHandsTheStubOneArgumentAndOnlyAResolution) {
    const HardwareUtil hardware = makeReal("arm64");
    hardware.setScreenForOriginalResolution("");
    EXPECT_FALSE(std::filesystem::exists(stubs_ / "displayplacer.args"));
    EXPECT_EQ(logLines(), 0u);

    hardware.setScreenForOriginalResolution("1280x800");
    EXPECT_EQ(recordedArguments(), "id:1 res:1280x800 scaling:on\n--\n");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2] Changing the resolution back to original..."));

    const auto before = logLines();
    const std::filesystem::path marker = root_.path() / "x";
    for (const std::string& value : std::vector<std::string>{
             "1280x800'; touch " + marker.string() + "; '", "1280x", "x800", "12 80x800"}) {
        hardware.setScreenForOriginalResolution(value);
    }
    EXPECT_EQ(recordedArguments(), "id:1 res:1280x800 scaling:on\n--\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(logLines(), before + 4);
}

}  // namespace
}  // namespace corvane
