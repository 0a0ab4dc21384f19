#include "platform/launchd/Launchd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/defaults/PlistFile.h"
#include "platform/xpc/CallerIdentity.h"
#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane::launchd {
namespace {

using testing::readFile;

namespace fs = std::filesystem;

const std::string kLabel = "com.brimlow.Corvane-Vorn.CommandLineHelper";
const std::string kProgram = "/Library/PrivilegedHelperTools/" + kLabel;
const std::string kOutLog = "/tmp/CorvaneAgent.CommandLineHelperOutput.log";
const std::string kErrorLog = "/tmp/CorvaneAgent.CommandLineHelperError.log";

JobDefinition helperJob() {
    return JobDefinition{kLabel, kProgram, {kProgram}, {kLabel}, true, kOutLog, kErrorLog};
}

struct stat statOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

class Launchd : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path source = root_.path() / "agent";
        fs::create_directories(source);
        infoPlist_ = source / (kLabel + "-Info.plist");
        std::ofstream(infoPlist_) << corvane::testing::infoPlistAdmittingSelf();
        request_ = BlessRequest{helperJob(), CORVANE_HELPER_PATH, infoPlist_,
                                xpc::fileSha256(CORVANE_HELPER_PATH).value()};
    }
    void TearDown() override {
        stopStartedJobs();
        const std::string log = readFile(root_.path() / kErrorLog.substr(1));
        for (const char* marker :
             {"ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer"}) {
            EXPECT_EQ(log.find(marker), std::string::npos) << log;
        }
    }
    fs::path resolved(const std::string& fixed) const { return root_.path() / fixed.substr(1); }

    corvane::testing::TempRoot root_;
    fs::path infoPlist_;
    BlessRequest request_;
};

TEST_F(Launchd, BlessInstallsTheJobAndStartsAServingDaemon) {
    auto blessed = bless(request_);
    ASSERT_TRUE(blessed.ok()) << blessed.error().description;

    const auto program = statOf(resolved(kProgram));
    EXPECT_EQ(program.st_mode & 07777, 0755u);
    EXPECT_EQ(program.st_uid, 0u);
    EXPECT_EQ(xpc::fileSha256(resolved(kProgram)).value(), request_.expectedSha256);
    const fs::path installedInfo = resolved(kProgram + "-Info.plist");
    EXPECT_EQ(statOf(installedInfo).st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(installedInfo), readFile(infoPlist_));

    const PlistValue expectedJob = PlistDictionary{
        {"Label", kLabel},
        {"Program", kProgram},
        {"ProgramArguments", PlistArray{kProgram}},
        {"MachServices", PlistDictionary{{kLabel, true}}},
        {"RunAtLoad", true},
        {"StandardOutPath", kOutLog},
        {"StandardErrorPath", kErrorLog},
    };
    auto written = readPlistFile(resolved("/Library/LaunchDaemons/" + kLabel + ".plist"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), expectedJob);
    EXPECT_EQ(statOf(resolved(jobPlistPath(kLabel))).st_mode & 07777, 0644u);

    for (const auto& log : {kOutLog, kErrorLog}) {
        EXPECT_EQ(statOf(resolved(log)).st_mode & 07777, 0600u) << log;
    }
    EXPECT_NE(readFile(resolved(kErrorLog)).find("Ruvuvuzu Helper started"), std::string::npos);

    // The daemon got the root folder and answers on its service.
    auto call = corvane::testing::callHelper(corvane::testing::scriptRequest({"echo", "hi"}));
    ASSERT_TRUE(call.result.has_value() && call.result->ok());
    EXPECT_EQ(call.result->value().output, "hi\n");

    EXPECT_EQ(startedJobs(), std::vector<pid_t>{blessed.value()});
    EXPECT_TRUE(stopJob(blessed.value(), SIGTERM));
    EXPECT_TRUE(startedJobs().empty());
    EXPECT_FALSE(stopJob(blessed.value(), SIGTERM));
}

TEST_F(Launchd, ProgramWithAnotherDigestIsNotInstalled) {
    request_.expectedSha256 = std::string(64, '0');
    auto blessed = bless(request_);
    ASSERT_FALSE(blessed.ok());
    EXPECT_EQ(blessed.error().code, static_cast<int>(Failure::digestMismatch));
    EXPECT_TRUE(fs::is_empty(resolved("/Library/PrivilegedHelperTools")));
    EXPECT_FALSE(fs::exists(resolved(jobPlistPath(kLabel))));
    EXPECT_TRUE(startedJobs().empty());
}

TEST_F(Launchd, DigestIsComparedWithoutRegardToCase) {
    for (auto& c : request_.expectedSha256) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(bless(request_).ok());
}

TEST_F(Launchd, LogPathThatIsALinkIsNotFollowed) {
    const fs::path target = root_.path() / "elsewhere";
    std::ofstream(target) << "kept";
    fs::create_directories(resolved("/tmp"));
    fs::create_symlink(target, resolved(kOutLog));

    auto blessed = bless(request_);
    ASSERT_TRUE(blessed.ok()) << blessed.error().description;
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_TRUE(fs::is_symlink(resolved(kOutLog)));
    EXPECT_NE(readFile(resolved(kErrorLog)).find("Ruvuvuzu Helper started"), std::string::npos);
}

TEST_F(Launchd, LogFilesSomeoneElseMadeFirstAreNotWrittenTo) {
    fs::create_directories(resolved("/tmp"));
    // The user's own file, made before the job starts, to read what root's job writes.
    std::ofstream(resolved(kErrorLog));
    ASSERT_EQ(::chown(resolved(kErrorLog).c_str(), 65534, 65534), 0);
    ::chmod(resolved(kErrorLog).c_str(), 0666);
    // A second name of a file of root's.
    const fs::path rootFile = root_.path() / "root-file";
    std::ofstream(rootFile) << "kept";
    ::chmod(rootFile.c_str(), 0600);
    ASSERT_EQ(::link(rootFile.c_str(), resolved(kOutLog).c_str()), 0);

    auto blessed = bless(request_);
    ASSERT_TRUE(blessed.ok()) << blessed.error().description;
    EXPECT_EQ(readFile(resolved(kErrorLog)), "");
    EXPECT_EQ(readFile(rootFile), "kept");
}

TEST_F(Launchd, JobThatEndsWhileStartingFailsToLoad) {
    request_.sourceProgram = "/bin/true";
    request_.expectedSha256 = xpc::fileSha256("/bin/true").value();
    auto blessed = bless(request_);
    ASSERT_FALSE(blessed.ok());
    EXPECT_EQ(blessed.error().code, static_cast<int>(Failure::notLoaded));
    EXPECT_NE(blessed.error().description.find("ended while starting"), std::string::npos);
    EXPECT_TRUE(startedJobs().empty());
}

TEST_F(Launchd, BlessesAtOnceAreSerialisedAndLeaveOneDaemon) {
    Result<pid_t> first = Error{};
    Result<pid_t> second = Error{};
    std::thread other([&] { second = bless(request_); });
    first = bless(request_);
    other.join();
    ASSERT_TRUE(first.ok()) << first.error().description;
    ASSERT_TRUE(second.ok()) << second.error().description;
    // The later load replaced the earlier daemon; no temporary file is left behind.
    EXPECT_EQ(startedJobs().size(), 1u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(resolved("/Library/PrivilegedHelperTools"))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLabel, kLabel + "-Info.plist"}));
    auto call = corvane::testing::callHelper(corvane::testing::scriptRequest({"true"}));
    EXPECT_TRUE(call.result.has_value() && call.result->ok());
}

TEST(LaunchdJob, PlistRoundTripsAndIncompleteJobsAreRefused) {
    EXPECT_EQ(jobFromPlist(jobPlist(helperJob())).value(), helperJob());
    const PlistValue withoutProgram = PlistDictionary{{"Label", kLabel}};
    const PlistValue badArguments =
        PlistDictionary{{"Label", kLabel}, {"Program", kProgram}, {"ProgramArguments", kProgram}};
    for (const PlistValue& plist : {PlistValue("text"), withoutProgram, badArguments}) {
        EXPECT_FALSE(jobFromPlist(plist).ok());
    }
}

}  // namespace
}  // namespace corvane::launchd
