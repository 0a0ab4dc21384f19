#include "Corvane_Agent/enrollment/ProfileCheck.h"

#include <gtest/gtest.h>

#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

// Answers every run with one canned result and keeps the request.
class CannedRunner : public process::ProcessRunner {
  public:
    explicit CannedRunner(Result<process::RunResult> result) : result_(std::move(result)) {}
    Result<process::RunResult> run(const process::RunRequest& request) override {
        last = request;
        return result_;
    }
    process::RunRequest last;

  private:
    Result<process::RunResult> result_;
};

process::RunResult ran(std::string output, int status = 0, bool timedOut = false,
                       bool bySignal = false) {
    process::RunResult result;
    result.output = std::move(output);
    result.termination = {status, bySignal};
    result.timedOut = timedOut;
    return result;
}

TEST(ProfileCheckTest, OnlyACleanRunNamingTheProfileCountsAsInstalled) {
    const std::string listed = "profileIdentifier: com.brimlow.marrowbyios\n";
    struct Case {
        const char* name;
        Result<process::RunResult> result;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"listed", ran(listed), true},
        {"other profiles only", ran("profileIdentifier: com.example.wifi\n"), false},
        {"no output", ran(""), false},
        {"non-zero exit", ran(listed, 1), false},
        {"missing tool", ran("env: profiles: No such file or directory\n", 127), false},
        {"timed out", ran(listed, 9, true, true), false},
        {"not started", Error{"NSPOSIXErrorDomain", 2, "No such file or directory"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedRunner runner(c.result);
        EXPECT_EQ(isEnrollmentProfileInstalled(runner), c.installed);
        EXPECT_EQ(runner.last.arguments, (std::vector<std::string>{"profiles", "-C"}));
        EXPECT_EQ(runner.last.resolution, process::Resolution::likeEnv);
        EXPECT_TRUE(runner.last.timeout.has_value());
    }
}

TEST(DmiSerialNumberTest, FirmwareSerialElseMachineIdElseNothing) {
    testing::TempRoot root;
    const auto sys = root.path() / "sys";
    const auto machineId = root.path() / "etc/machine-id";
    const DmiSerialNumber serial(sys, machineId);
    EXPECT_EQ(serial.getSerialNumber(), "");

    root.writeFile("etc/machine-id", "0123abcd\n");
    EXPECT_EQ(serial.getSerialNumber(), "0123abcd");

    root.writeFile("sys/class/dmi/id/product_serial", "   \n");
    EXPECT_EQ(serial.getSerialNumber(), "0123abcd");

    root.writeFile("sys/class/dmi/id/product_serial", " C02XYZ \n");
    EXPECT_EQ(serial.getSerialNumber(), "C02XYZ");
}

}  // namespace
}  // namespace corvane
