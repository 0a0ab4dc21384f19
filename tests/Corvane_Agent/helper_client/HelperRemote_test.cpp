#include "Corvane_Agent/helper_client/HelperRemote.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "Corvane_Agent/core/AgentConfig.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/ProcessEnd.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CallWaiter;
using testing::HelperTestBed;
using testing::kHelperLabel;

const std::string kInstalledButUnreachable = "Unable to connect to Helper although it is installed";
const std::string kNotInstalled = "Helper is not installed";
const std::string kDropped =
    "Helper connection error. The connection to " + kHelperLabel + " was invalidated";

class HelperRemoteTest : public ::testing::Test {
  protected:
    void TearDown() override {
        const std::string log = bed_.helperLog();
        for (const char* marker :
             {"ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer"}) {
            EXPECT_EQ(log.find(marker), std::string::npos) << log;
        }
    }

    // Files that stand for an installed helper that is not running.
    void writeInstalledFiles() {
        bed_.root.writeFile("Library/PrivilegedHelperTools/" + kHelperLabel, "stale program");
        bed_.root.writeFile("Library/LaunchDaemons/" + kHelperLabel + ".plist", "stale job");
    }

    std::optional<HelperScriptReply> run(HelperProtocol& proxy, std::vector<std::string> arguments,
                                         CallWaiter<HelperScriptReply>& waiter) {
        proxy.executeScriptAt(std::move(arguments), waiter.completion());
        return waiter.wait();
    }

    HelperTestBed bed_;
};

TEST_F(HelperRemoteTest, MissingProgramOrJobIsInstalledBeforeTheCall) {
    struct Case {
        const char* name;
        bool program;
        bool job;
    };
    for (const Case& c : {Case{"neither", false, false}, Case{"program only", true, false},
                          Case{"job only", false, true}}) {
        SCOPED_TRACE(c.name);
        launchd::stopStartedJobs();
        fs::remove_all(bed_.root.path() / "Library");
        fs::remove(bed_.root.path() / testing::kHelperErrorLog);
        if (c.program) {
            bed_.root.writeFile("Library/PrivilegedHelperTools/" + kHelperLabel, "old build");
        }
        if (c.job) {
            bed_.root.writeFile("Library/LaunchDaemons/" + kHelperLabel + ".plist", "old job");
        }

        auto proxy = bed_.remote.getRemote();
        ASSERT_TRUE(proxy.ok()) << proxy.error().description;
        EXPECT_EQ(xpc::fileSha256(bed_.program()).value(),
                  xpc::fileSha256(CORVANE_HELPER_PATH).value());
        struct stat status {};
        ::stat(bed_.program().c_str(), &status);
        EXPECT_EQ(status.st_mode & 07777, 0755u);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(
            testing::readFile(bed_.program().parent_path() / helper_protocol::kHelperInfoPlistName),
            testing::readFile(bed_.source.helperInfoPlist));
        auto job = readPlistFile(bed_.jobPlist());
        ASSERT_TRUE(job.ok());
        const std::string program = "/Library/PrivilegedHelperTools/" + kHelperLabel;
        const PlistValue expected = PlistDictionary{
            {"Label", kHelperLabel},
            {"Program", program},
            {"ProgramArguments", PlistArray{program}},
            {"MachServices", PlistDictionary{{kHelperLabel, true}}},
            {"RunAtLoad", true},
            {"StandardOutPath", "/tmp/CorvaneAgent.CommandLineHelperOutput.log"},
            {"StandardErrorPath", "/tmp/CorvaneAgent.CommandLineHelperError.log"},
        };
        EXPECT_EQ(job.value(), expected);
        EXPECT_EQ(launchd::startedJobs().size(), 1u);

        CallWaiter<HelperScriptReply> waiter;
        auto reply = run(*proxy.value(), {"echo", "hi"}, waiter);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->output, "hi\n");
        EXPECT_FALSE(reply->error.has_value());
        EXPECT_EQ(reply->exitStatus, 0);
        EXPECT_FALSE(waiter.onCallerThread());
    }
}

TEST_F(HelperRemoteTest, InstalledHelperIsReachedWithoutInstalling) {
    testing::RunningHelper helper(bed_.root.path());
    ASSERT_TRUE(helper.ready()) << helper.log();
    bed_.root.writeFile("Library/LaunchDaemons/" + kHelperLabel + ".plist", "any job");

    for (int call = 0; call < 3; ++call) {
        auto proxy = bed_.remote.getRemote();
        ASSERT_TRUE(proxy.ok()) << proxy.error().description;
        CallWaiter<HelperScriptReply> waiter;
        auto reply = run(*proxy.value(), {"echo", std::to_string(call)}, waiter);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->output, std::to_string(call) + "\n");
    }
    EXPECT_TRUE(launchd::startedJobs().empty());
    EXPECT_EQ(testing::readFile(bed_.jobPlist()), "any job");
    EXPECT_TRUE(bed_.output.lines().empty());
}

TEST_F(HelperRemoteTest, InstalledButSilentHelperGivesAConnectionErrorWithoutInstalling) {
    writeInstalledFiles();
    auto proxy = bed_.remote.getRemote();
    ASSERT_FALSE(proxy.ok());
    EXPECT_EQ(proxy.error().domain, RuvuvuzuError::kDomain);
    EXPECT_EQ(proxy.error().description.rfind(
                  "Helper connection error. Could not connect to " + kHelperLabel + ": ", 0),
              0u)
        << proxy.error().description;
    EXPECT_EQ(bed_.output.lines(), std::vector<std::string>{kInstalledButUnreachable});
    EXPECT_EQ(testing::readFile(bed_.program()), "stale program");
    EXPECT_TRUE(launchd::startedJobs().empty());
}

TEST_F(HelperRemoteTest, InvalidationLineFollowsTheProgramTestMadeWithTheConnection) {
    // Without a helper the connection fails at once.
    EXPECT_EQ(
        bed_.remote.createConnection()->remoteObjectProxyWithErrorHandler([](const Error&) {}),
        nullptr);
    EXPECT_EQ(bed_.output.lines(), std::vector<std::string>{kNotInstalled});

    // A helper that is running while its program file is missing; the file comes back before the
    // connection is dropped.
    testing::RunningHelper helper(bed_.root.path());
    ASSERT_TRUE(helper.ready()) << helper.log();
    fs::remove(bed_.program());
    auto connection = bed_.remote.createConnection();
    fs::copy_file(CORVANE_HELPER_PATH, bed_.program());
    std::optional<Error> reported;
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [&reported](const Error& error) { reported = error; });
    ASSERT_NE(proxy, nullptr);
    const fs::path pidFile = bed_.root.path() / "child.pid";
    CallWaiter<HelperScriptReply> waiter;
    proxy->executeScriptAt(testing::sleeperArguments(pidFile), waiter.completion());
    ASSERT_TRUE(testing::waitUntil([&] { return testing::readPid(pidFile) > 0; }));
    helper.kill();
    auto reply = waiter.wait();
    testing::killSleeper(pidFile);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(bed_.output.lines(), (std::vector<std::string>{kNotInstalled, kNotInstalled}));
    EXPECT_TRUE(reported.has_value());
}

TEST_F(HelperRemoteTest, InstallFailuresAreReportedAndCopyNothing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::string prefix = "Helper installation error. Error while installing the Helper: ";
    const Case cases[] = {
        {"helper program with another digest",
         [&] { testing::writeAgentInfoPlist(bed_.source.agentInfoPlist, std::string(64, 'a')); }},
        {"agent Info plist without the entry",
         [&] { writePlistFile(bed_.source.agentInfoPlist, PlistDictionary{}).value(); }},
        {"no agent Info plist", [&] { fs::remove(bed_.source.agentInfoPlist); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        auto proxy = bed_.remote.getRemote();
        ASSERT_FALSE(proxy.ok());
        EXPECT_EQ(proxy.error().description.rfind(prefix, 0), 0u) << proxy.error().description;
        EXPECT_GT(proxy.error().description.size(), prefix.size());
        EXPECT_FALSE(fs::exists(bed_.program()));
        EXPECT_FALSE(fs::exists(bed_.jobPlist()));
        EXPECT_TRUE(launchd::startedJobs().empty());
    }
}

TEST_F(HelperRemoteTest, InstallInAChildThatDroppedRootIsRefusedEachTime) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(2);
        }
        std::string descriptions;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto proxy = bed_.remote.getRemote();
            descriptions += (proxy.ok() ? std::string("proxy") : proxy.error().description) + "\n";
        }
        const bool written = ::write(report[1], descriptions.data(), descriptions.size()) ==
                             static_cast<ssize_t>(descriptions.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(report[1]);
    std::string received;
    char buffer[512];
    for (ssize_t count; (count = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string refused =
        "Helper installation error. Unable to get a valid loading authorization reference to load "
        "Helper daemon\n";
    EXPECT_EQ(received, refused + refused);
    EXPECT_FALSE(fs::exists(bed_.root.path() / "Library"));
}

TEST_F(HelperRemoteTest, CallsAtOnceInstallOnce) {
    std::vector<std::thread> callers;
    std::vector<int> succeeded(4);  // not vector<bool>: its bits share words
    for (std::size_t index = 0; index < succeeded.size(); ++index) {
        callers.emplace_back([&, index] { succeeded[index] = bed_.remote.getRemote().ok(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(succeeded, std::vector<int>(4, 1));
    const std::string log = bed_.helperLog();
    const std::string started = "Ruvuvuzu Helper started";
    const auto first = log.find(started);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(started, first + 1), std::string::npos) << log;
}

TEST_F(HelperRemoteTest, HelperKilledDuringTheCallEndsItOnceWithAConnectionError) {
    auto proxy = bed_.remote.getRemote();
    ASSERT_TRUE(proxy.ok()) << proxy.error().description;
    const fs::path pidFile = bed_.root.path() / "child.pid";
    CallWaiter<HelperScriptReply> waiter;
    proxy.value()->executeScriptAt(testing::sleeperArguments(pidFile), waiter.completion());
    ASSERT_TRUE(testing::waitUntil([&] { return testing::readPid(pidFile) > 0; }));
    ASSERT_TRUE(launchd::stopJob(launchd::startedJobs().at(0), SIGKILL));

    auto reply = waiter.wait();
    testing::killSleeper(pidFile);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->error.has_value());
    EXPECT_EQ(reply->error->description, kDropped);
    EXPECT_FALSE(reply->output.has_value());
    EXPECT_EQ(waiter.completions(), 1);
    EXPECT_EQ(bed_.output.lines(), std::vector<std::string>{kInstalledButUnreachable});
}

TEST_F(HelperRemoteTest, ReplyThatMissesItsTimeoutEndsTheCallOnce) {
    auto proxy = bed_.remote.getRemote();
    ASSERT_TRUE(proxy.ok()) << proxy.error().description;
    const fs::path pidFile = bed_.root.path() / "child.pid";
    CallWaiter<HelperScriptReply> waiter;
    proxy.value()->executeScriptAt(testing::sleeperArguments(pidFile), waiter.completion());
    ASSERT_TRUE(testing::waitUntil([&] { return testing::readPid(pidFile) > 0; }));
    ASSERT_TRUE(testing::waitUntil([&] { return bed_.clock.pendingCount() == 1; }));

    // The default time-out: nothing ends the call a second before it.
    bed_.clock.advance(kHelperCallTimeout - 1s);
    EXPECT_EQ(bed_.clock.pendingCount(), 1u);
    EXPECT_EQ(waiter.completions(), 0);
    bed_.clock.advance(1s);
    auto reply = waiter.wait();
    testing::killSleeper(pidFile);
    ASSERT_TRUE(reply.has_value() && reply->error.has_value());
    EXPECT_EQ(reply->error->description,
              "Helper connection error. No reply from " + kHelperLabel + " in time");
    bed_.clock.advance(kHelperCallTimeout);
    EXPECT_EQ(waiter.completions(), 1);
}

TEST_F(HelperRemoteTest, AsynchronousCallCarriesPidStatusAndSecretPositions) {
    auto proxy = bed_.remote.getRemote();
    ASSERT_TRUE(proxy.ok()) << proxy.error().description;
    bed_.root.writeFile("out.txt", "");
    const fs::path output = bed_.root.path() / "out.txt";
    const std::string secret = "s3cret-value";
    CallWaiter<HelperAsyncReply> waiter;
    // The secret reaches the child on its standard input; "-" stands in its place.
    proxy.value()->executeAsyncCommandAt(
        {"sh", "-c", "read -r value; echo \"$0 $value\"; exit 3", secret}, Url::fileURL(output),
        waiter.completion(), HelperCallOptions{.secretPositions = {3}});
    auto reply = waiter.wait();
    ASSERT_TRUE(reply.has_value());
    auto pid = numberReplyResult(*reply);
    ASSERT_TRUE(pid.ok()) << pid.error().description;
    EXPECT_EQ(reply->exitStatus, 3);
    EXPECT_EQ(testing::readFile(output),
              "MDMCommandLineHelperProcessId:" + std::to_string(pid.value()) + "\n- " + secret +
                  "\nProcess terminated with exit code: 3\n");
    EXPECT_EQ(bed_.helperLog().find(secret), std::string::npos);
    EXPECT_NE(bed_.helperLog().find("****"), std::string::npos);
}

// The helper learns the call's limit for the child: there, not only at the caller's end of the
// call, the run ends with everything it started.
TEST_F(HelperRemoteTest, RunTimeLimitGoesWithTheCallAndTheHelperEndsTheWholeRun) {
    auto proxy = bed_.remote.getRemote();
    ASSERT_TRUE(proxy.ok()) << proxy.error().description;
    const fs::path pidFile = bed_.root.path() / "background.pid";
    HelperCallOptions options;
    options.runTimeLimit = 1s;
    CallWaiter<HelperScriptReply> waiter;
    proxy.value()->executeScriptAt(
        {"sh", "-c", "sleep 1000 & echo $! > '" + pidFile.string() + "'; exec sleep 1000"},
        waiter.completion(), options);
    // The call's own time-out, on the bed's manual clock, never comes.
    const auto reply = waiter.wait();
    const pid_t background = testing::readPid(pidFile);
    ASSERT_GT(background, 0);
    testing::awaitProcessEnd(background, 2s);
    const bool ended = testing::processEnded(background);
    if (!ended) {
        ::kill(background, SIGKILL);
        testing::awaitProcessEnd(background, 10s);
    }
    EXPECT_TRUE(ended);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->exitStatus, SIGTERM);
}

// The maintenance scripts count the administrators the agent counts: its configured group goes
// with each run, and without one the scripts look for the group themselves.
TEST_F(HelperRemoteTest, ConfiguredAdministratorsGroupGoesWithEachRun) {
    const std::vector<std::string> print = {"sh", "-c",
                                            "printf '%s' \"${CORVANE_ADMIN_GROUP-none}\""};
    const AgentConfig original = AgentConfig::shared();
    for (const std::string group : {"staff", ""}) {
        AgentConfig configured = original;
        configured.adminGroup = group;
        AgentConfig::setShared(configured);
        auto proxy = bed_.remote.getRemote();
        CallWaiter<HelperScriptReply> waiter;
        const auto reply = proxy.ok() ? run(*proxy.value(), print, waiter) : std::nullopt;
        if (!reply) {
            ADD_FAILURE() << "no reply for the group \"" << group << "\"";
            break;  // the configuration is put back below all the same
        }
        EXPECT_EQ(reply->output, group.empty() ? "none" : group)
            << (reply->error ? reply->error->description : "");
    }
    AgentConfig::setShared(original);
}

TEST(HelperReplyRules, TextAndNumberRepliesFollowTheirRules) {
    const Error failure{"TestDomain", 7, "it failed"};
    const auto unknown = RuvuvuzuError::unknown().toError();
    const auto invalid = RuvuvuzuError::invalidStringConversion().toError();
    struct TextCase {
        HelperScriptReply reply;
        std::string expected;
    };
    for (const TextCase& c : {TextCase{{"out", std::nullopt, 0}, "success(out)"},
                              TextCase{{"out", failure, 0}, "success(out)"},
                              TextCase{{"", std::nullopt, 1}, "success()"},
                              TextCase{{std::nullopt, failure, std::nullopt}, "failure(it failed)"},
                              TextCase{{}, "failure(Unknown Error)"}}) {
        EXPECT_EQ(describeResult(textReplyResult(c.reply)), c.expected);
    }
    EXPECT_EQ(textReplyResult({}).error(), unknown);

    struct NumberCase {
        HelperAsyncReply reply;
        Result<std::int32_t> expected;
    };
    for (const NumberCase& c :
         {NumberCase{{42, std::nullopt, 0}, 42}, NumberCase{{42, failure, 0}, failure},
          NumberCase{{std::nullopt, failure, std::nullopt}, failure}, NumberCase{{}, invalid}}) {
        const auto result = numberReplyResult(c.reply);
        ASSERT_EQ(result.ok(), c.expected.ok());
        if (result.ok()) {
            EXPECT_EQ(result.value(), c.expected.value());
        } else {
            EXPECT_EQ(result.error(), c.expected.error());
        }
    }
}

TEST(HelperReplyRules, ErrorsOfThePrivilegedPathDescribeThemselves) {
    struct Case {
        RuvuvuzuError error;
        std::string description;
    };
    for (const Case& c :
         {Case{RuvuvuzuError::helperInstallation("x"), "Helper installation error. x"},
          Case{RuvuvuzuError::helperConnection("y"), "Helper connection error. y"},
          Case{RuvuvuzuError::invalidStringConversion(),
               "The output data is not convertible to a String (utf8)"},
          Case{RuvuvuzuError::unknown(), "Unknown Error"}}) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(c.error.toError().description, c.description);
    }
}

}  // namespace
}  // namespace corvane
