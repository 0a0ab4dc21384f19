#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/dispatch/Clock.h"
#include "shared/RuvuvuzuError.h"
#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/FileReads.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::readFile;

using namespace std::chrono_literals;
using testing::asyncRequest;
using testing::callHelper;
using testing::scriptRequest;

const std::string kDropped =
    "Helper connection error. The connection to com.brimlow.Corvane-Vorn.CommandLineHelper was "
    "invalidated";

pid_t readPid(const std::filesystem::path& path) {
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    return pid;
}

class HelperRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        helper_ = std::make_unique<testing::RunningHelper>(root_.path());
        ASSERT_TRUE(helper_->ready()) << helper_->log();
    }
    void TearDown() override {
        helper_->stop();
        EXPECT_EQ(helper_->sanitizerReport(), "");
    }

    // An empty output file owned by the caller, as the agent creates it before an asynchronous run.
    std::filesystem::path outputFile(const std::string& name) {
        root_.writeFile(name, "");
        return root_.path() / name;
    }

    testing::TempRoot root_;
    std::unique_ptr<testing::RunningHelper> helper_;
};

TEST_F(HelperRuns, SynchronousRunsReplyWithTheirWholeOutputAndStatus) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> output;  // nullopt: only checked to contain `fragment`
        std::string fragment;
        int status;
        std::optional<std::string> error;
    };
    const auto missing = (root_.path() / "missing").string();
    const Case cases[] = {
        {{"true"}, "", "", 0, std::nullopt},
        {{"ls", missing}, std::nullopt, missing + "': No such file or directory", 2, std::nullopt},
        {{"no-such-tool"}, "env: no-such-tool: No such file or directory\n", "", 127, std::nullopt},
        {{"sh", "-c", "head -c 524288 /dev/zero | tr '\\0' x"},
         std::string(524288, 'x'),
         "",
         0,
         std::nullopt},
        {{"sudo", "echo", "run as root directly"}, "run as root directly\n", "", 0, std::nullopt},
        {{"printf", "\\377\\376"},
         std::nullopt,
         "",
         0,
         "The output data is not convertible to a String (utf8)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments.back());
        auto outcome = callHelper(scriptRequest(testCase.arguments));
        ASSERT_TRUE(outcome.result.has_value());
        ASSERT_TRUE(outcome.result->ok()) << outcome.result->error().description;
        const auto& reply = outcome.result->value();
        EXPECT_EQ(reply.exitStatus, testCase.status);
        if (testCase.error) {
            EXPECT_FALSE(reply.output.has_value());
            ASSERT_TRUE(reply.error.has_value());
            EXPECT_EQ(reply.error->domain, RuvuvuzuError::kDomain);
            EXPECT_EQ(reply.error->description, *testCase.error);
            continue;
        }
        EXPECT_FALSE(reply.error.has_value());
        ASSERT_TRUE(reply.output.has_value());
        if (testCase.output) {
            EXPECT_EQ(*reply.output, *testCase.output);
        } else {
            EXPECT_NE(reply.output->find(testCase.fragment), std::string::npos) << *reply.output;
        }
    }
}

TEST_F(HelperRuns, EmptyVectorRepliesWithTheHelpersEnvironment) {
    auto outcome = callHelper(scriptRequest({}));
    ASSERT_TRUE(outcome.result.has_value() && outcome.result->ok());
    EXPECT_NE(outcome.result->value().output->find("CORVANE_ROOT=" + root_.path().string() + "\n"),
              std::string::npos);
}

TEST_F(HelperRuns, AsynchronousRunsAppendPidOutputAndExitLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {{"sh", "-c", "echo one; echo two"}, "one\ntwo\n", 0},
        {{"sh", "-c", "echo leaving; exit 3"}, "leaving\n", 3},
        {{"sh", "-c", "kill -TERM $$"}, "", 15},
        {{"printf", "no line feed"}, "no line feed", 0},
        {{"no-such-tool"}, "env: no-such-tool: No such file or directory\n", 127},
    };
    std::vector<std::filesystem::path> files;
    std::vector<std::future<testing::CallOutcome>> calls;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        files.push_back(outputFile("output-" + std::to_string(index) + ".txt"));
    }
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        calls.push_back(std::async(std::launch::async, [&, index] {
            return callHelper(asyncRequest(cases[index].arguments, files[index]));
        }));
    }
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].arguments.back());
        auto outcome = calls[index].get();
        ASSERT_TRUE(outcome.result.has_value());
        ASSERT_TRUE(outcome.result->ok()) << outcome.result->error().description;
        const auto& reply = outcome.result->value();
        ASSERT_TRUE(reply.processIdentifier.has_value());
        EXPECT_EQ(reply.exitStatus, cases[index].status);
        EXPECT_FALSE(reply.error.has_value());
        EXPECT_FALSE(reply.output.has_value());
        EXPECT_EQ(readFile(files[index]),
                  "MDMCommandLineHelperProcessId:" + std::to_string(*reply.processIdentifier) +
                      "\n" + cases[index].body + "Process terminated with exit code: " +
                      std::to_string(cases[index].status) + "\n");
    }
}

TEST_F(HelperRuns, CharacterWrittenInTwoHalvesArrivesWhole) {
    const auto file = outputFile("output.txt");
    auto outcome = callHelper(asyncRequest(
        {"sh", "-c", "printf '\\342\\202'; sleep 0.3; printf '\\254 whole\\n'"}, file));
    ASSERT_TRUE(outcome.result.has_value() && outcome.result->ok());
    const std::string content = readFile(file);
    EXPECT_NE(content.find("\n€ whole\nProcess terminated with exit code: 0\n"), std::string::npos)
        << content;
    EXPECT_EQ(helper_->log().find("fail called with path:"), std::string::npos);
}

TEST_F(HelperRuns, OutputFileThatIsMissingALinkOrAnotherUsersGetsNothing) {
    const auto missing = root_.path() / "missing.txt";
    const auto target = outputFile("target.txt");
    const auto link = root_.path() / "link.txt";
    std::filesystem::create_symlink(target, link);
    const auto foreign = outputFile("foreign.txt");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    struct Case {
        std::filesystem::path path;
        std::string logged;
    };
    const std::string prefix = "VornCommandLineHelper HelperExecutionService writeTOFile:";
    const Case cases[] = {
        {missing, prefix + "File Not found : " + missing.string()},
        {link,
         prefix + "error in appending to file at " + link.string() + ": it is a symbolic link"},
        {foreign, prefix + "error in appending to file at " + foreign.string() +
                      ": it does not belong to the caller (user 0)"},
    };
    std::vector<std::future<testing::CallOutcome>> calls;
    for (const auto& testCase : cases) {
        calls.push_back(std::async(std::launch::async, [&] {
            return callHelper(asyncRequest({"echo", "not written"}, testCase.path));
        }));
    }
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].path.filename());
        auto outcome = calls[index].get();
        ASSERT_TRUE(outcome.result.has_value() && outcome.result->ok());
        EXPECT_TRUE(outcome.result->value().processIdentifier.has_value());
        EXPECT_TRUE(helper_->waitForLog(cases[index].logged)) << helper_->log();
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(readFile(target), "");
    EXPECT_EQ(readFile(foreign), "");
}

TEST_F(HelperRuns, BackgroundProcessHoldingTheOutputDoesNotHoldTheReply) {
    const auto syncPid = root_.path() / "sync.pid";
    const auto asyncPid = root_.path() / "async.pid";
    const auto file = outputFile("output.txt");
    const auto script = [](const std::filesystem::path& pidFile) {
        return std::vector<std::string>{
            "sh", "-c", "sleep 30 & echo $! > '" + pidFile.string() + "'; echo done"};
    };
    // Without the grace period neither reply would come before the background sleep ends.
    auto sync = std::async(std::launch::async, [&] {
        return callHelper(scriptRequest(script(syncPid)), Clock::system(), 60s, 15s);
    });
    auto async = callHelper(asyncRequest(script(asyncPid), file), Clock::system(), 60s, 15s);
    auto syncOutcome = sync.get();
    ::kill(readPid(syncPid), SIGKILL);
    ::kill(readPid(asyncPid), SIGKILL);

    ASSERT_TRUE(syncOutcome.result.has_value() && syncOutcome.result->ok());
    EXPECT_EQ(syncOutcome.result->value().output, "done\n");
    ASSERT_TRUE(async.result.has_value() && async.result->ok());
    const std::string content = readFile(file);
    EXPECT_NE(content.find("\ndone\nProcess terminated with exit code: 0\n"), std::string::npos)
        << content;
}

// A secret in an argument vector is readable by every local user while the child runs: the child
// finds "-" there and the secrets on its standard input, in the order of their positions.
TEST_F(HelperRuns, SecretArgumentsReachTheChildOnItsInputAndNeverTheLog) {
    const std::string first = "s3cr3t-FIRST";
    const std::string second = "s3cr3t SECOND:2";
    const std::string script =
        "read -r a; read -r b; printf '%s|%s|%s|%s|%s\\n' \"$0\" \"$1\" \"$2\" \"$a\" \"$b\"";
    const auto file = outputFile("output.txt");
    // Positions given out of order, and one past the end, which names nothing.
    const std::vector<std::size_t> positions{5, 3, 9};
    auto sync = callHelper(scriptRequest({"sh", "-c", script, first, "plain", second}, positions));
    auto async =
        callHelper(asyncRequest({"sh", "-c", script, first, "plain", second}, file, positions));

    const std::string seen = "-|plain|-|" + first + "|" + second + "\n";
    ASSERT_TRUE(sync.result.has_value() && sync.result->ok());
    EXPECT_EQ(sync.result->value().output, seen);
    ASSERT_TRUE(async.result.has_value() && async.result->ok());
    EXPECT_NE(readFile(file).find("\n" + seen), std::string::npos) << readFile(file);
    const std::string log = helper_->log();
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("****", "plain", "****"])"), std::string::npos) << log;
}

// The account scripts count administrators by the group the agent is configured with; without
// one the helper's own environment holds none, and the scripts look for the group themselves.
TEST_F(HelperRuns, ConfiguredAdministratorsGroupReachesTheChildAsItsOnlyChange) {
    const std::vector<std::string> print = {
        "sh", "-c", "printf '%s|%s' \"${CORVANE_ADMIN_GROUP-none}\" \"$CORVANE_ROOT\""};
    auto configured = scriptRequest(print);
    configured.administratorsGroup = "staff";
    const auto file = outputFile("group.txt");
    auto configuredAsync = asyncRequest(print, file);
    configuredAsync.administratorsGroup = "wheel";

    const auto withGroup = callHelper(configured);
    const auto without = callHelper(scriptRequest(print));
    const auto async = callHelper(configuredAsync);
    ASSERT_TRUE(withGroup.result.has_value() && withGroup.result->ok());
    EXPECT_EQ(withGroup.result->value().output, "staff|" + root_.path().string());
    ASSERT_TRUE(without.result.has_value() && without.result->ok());
    EXPECT_EQ(without.result->value().output, "none|" + root_.path().string());
    ASSERT_TRUE(async.result.has_value() && async.result->ok());
    EXPECT_NE(readFile(file).find("\nwheel|"), std::string::npos) << readFile(file);
}

// A line break or NUL would move the lines the child reads; no child runs for such a secret.
TEST_F(HelperRuns, SecretThatIsNotOneLineRunsNothing) {
    const auto marker = root_.path() / "ran";
    const std::string secrets[] = {"two\nHIDDEN-LINE", std::string("nul\0HIDDEN-BYTE", 15)};
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        const std::vector<std::string> arguments{"sh", "-c", "touch \"$1\"", secret,
                                                 marker.string()};
        auto sync = callHelper(scriptRequest(arguments, {3}));
        auto async = callHelper(asyncRequest(arguments, outputFile("output.txt"), {3}));
        for (const auto* outcome : {&sync, &async}) {
            ASSERT_TRUE(outcome->result.has_value() && outcome->result->ok());
            const auto& reply = outcome->result->value();
            ASSERT_TRUE(reply.error.has_value());
            EXPECT_NE(reply.error->description.find("line break or NUL"), std::string::npos)
                << reply.error->description;
            EXPECT_FALSE(reply.output.has_value());
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    const std::string log = helper_->log();
    EXPECT_EQ(log.find("HIDDEN-LINE"), std::string::npos) << log;
    EXPECT_EQ(log.find("HIDDEN-BYTE"), std::string::npos) << log;
}

// What a script prints may be a secret (a recovery key): the log, which every line of the
// system log also reaches, gets the vector, the status and the output's length only.
TEST_F(HelperRuns, ScriptOutputNeverReachesTheLog) {
    const std::string marker = "OUTPUT-MARKER-7781";
    // The shell makes the marker, so the vector, which is logged, does not hold it.
    const std::vector<std::string> script{"sh", "-c", "echo OUTPUT-MARKER-$((7780 + 1)); exit 3"};
    const auto file = outputFile("output.txt");
    auto sync = callHelper(scriptRequest(script));
    auto async = callHelper(asyncRequest(script, file));

    ASSERT_TRUE(sync.result.has_value() && sync.result->ok());
    EXPECT_EQ(sync.result->value().output, marker + "\n");
    ASSERT_TRUE(async.result.has_value() && async.result->ok());
    EXPECT_NE(readFile(file).find("\n" + marker + "\n"), std::string::npos);
    const std::string log = helper_->log();
    EXPECT_EQ(log.find(marker), std::string::npos) << log;
    EXPECT_NE(log.find(R"(["sh", "-c", "echo OUTPUT-MARKER-$((7780 + 1)); exit 3"])"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Output: 19 bytes, exit status: 3. Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("completed successfully with status: 3, output: 19 bytes"),
              std::string::npos)
        << log;
}

// A run with a time limit ends whole: at the limit, or when the caller's own kill ends the script
// before it, whatever the script started goes too, also what left its process group (a new
// session) or its tree (a double fork). A script that ends on its own keeps what it started.
TEST_F(HelperRuns, TimedOutOrKilledScriptEndsWithEverythingItStarted) {
    struct Case {
        const char* name;
        helper_protocol::Method method;
        std::chrono::milliseconds limit;
        bool callerKills;
        bool endsWhole;
    };
    const Case cases[] = {
        {"timed-out", helper_protocol::Method::executeScript, 1s, false, true},
        {"timed-out-async", helper_protocol::Method::executeAsyncCommand, 1s, false, true},
        {"killed-by-the-caller", helper_protocol::Method::executeAsyncCommand, 60s, true, true},
        {"ended-on-its-own", helper_protocol::Method::executeScript, 60s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = root_.path() / c.name;
        std::filesystem::create_directories(folder);
        const auto pidFile = [&](const char* name) { return "'" + (folder / name).string() + "'"; };
        const std::string script =
            "sleep 1000 & echo $! > " + pidFile("background") + "; setsid sleep 1000 & echo $! > " +
            pidFile("session") + "; (setsid sleep 1000 & echo $! > " + pidFile("orphan") + ")" +
            "; echo $$ > " + pidFile("script") + (c.endsWhole ? "; sleep 1000" : "; echo done");
        auto request = scriptRequest({"sh", "-c", script});
        if (c.method == helper_protocol::Method::executeAsyncCommand) {
            request = asyncRequest({"sh", "-c", script}, outputFile(std::string(c.name) + ".txt"));
        }
        request.timeLimit = c.limit;
        auto call = std::async(std::launch::async,
                               [&] { return callHelper(request, Clock::system(), 90s, 60s); });
        const auto started = [&](const char* name) { return readPid(folder / name); };
        ASSERT_TRUE(testing::waitUntil([&] { return started("script") > 0; }));
        if (c.callerKills) {
            ::kill(started("script"), SIGTERM);
        }
        const auto outcome = call.get();
        std::vector<std::pair<std::string, bool>> ended;
        for (const char* name : {"background", "session", "orphan"}) {
            const pid_t pid = started(name);
            ASSERT_GT(pid, 0) << name;
            if (c.endsWhole) {
                testing::awaitProcessEnd(pid, 2s);
            }
            ended.emplace_back(name, testing::processEnded(pid));
        }
        for (const char* name : {"background", "session", "orphan", "script"}) {
            if (const pid_t pid = started(name); pid > 0) {
                ::kill(pid, SIGKILL);
                testing::awaitProcessEnd(pid, 10s);
            }
        }
        ASSERT_TRUE(outcome.result.has_value() && outcome.result->ok());
        if (c.method == helper_protocol::Method::executeScript) {
            EXPECT_EQ(outcome.result->value().exitStatus, c.endsWhole ? SIGTERM : 0);
        }
        for (const auto& [name, hasEnded] : ended) {
            EXPECT_EQ(hasEnded, c.endsWhole) << name;
        }
    }
}

TEST_F(HelperRuns, HelperKilledDuringACallEndsItOnceWithAConnectionError) {
    const auto pidFile = root_.path() / "child.pid";
    auto call = std::async(std::launch::async, [&] {
        return callHelper(
            scriptRequest({"sh", "-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"}));
    });
    ASSERT_TRUE(testing::waitUntil([&] { return readPid(pidFile) > 0; }));
    helper_->kill();
    auto outcome = call.get();
    ::kill(readPid(pidFile), SIGKILL);
    ASSERT_TRUE(outcome.result.has_value());
    ASSERT_FALSE(outcome.result->ok());
    EXPECT_EQ(outcome.result->error().description, kDropped);
    EXPECT_EQ(outcome.completions, 1);
}

TEST_F(HelperRuns, MissedReplyTimeoutEndsTheCallAndTheHelperServesOn) {
    const auto pidFile = root_.path() / "child.pid";
    ManualClock clock;
    auto call = std::async(std::launch::async, [&] {
        return callHelper(
            scriptRequest({"sh", "-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"}),
            clock, 1800s);
    });
    ASSERT_TRUE(testing::waitUntil([&] { return readPid(pidFile) > 0; }));
    clock.advance(1800s);
    auto outcome = call.get();
    ASSERT_TRUE(outcome.result.has_value());
    ASSERT_FALSE(outcome.result->ok());
    EXPECT_EQ(outcome.result->error().description,
              "Helper connection error. No reply from com.brimlow.Corvane-Vorn.CommandLineHelper "
              "in time");
    EXPECT_EQ(outcome.completions, 1);

    // The run ends later; its reply goes nowhere and the helper goes on serving.
    ::kill(readPid(pidFile), SIGKILL);
    EXPECT_TRUE(helper_->waitForLog("Output: 0 bytes, exit status: 9. Error:"));
    auto next = callHelper(scriptRequest({"echo", "still here"}));
    ASSERT_TRUE(next.result.has_value() && next.result->ok());
    EXPECT_EQ(next.result->value().output, "still here\n");
}

}  // namespace
}  // namespace corvane
