#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kPolicyPassword = "E2e-Policy-Pw-9";

std::string lapsPolicyJob(const std::string& jobId, const std::string& account) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>CORVANE_LAPS</Type><Name>e2e policy</Name>"
           "<LapsEnable>True</LapsEnable><CreateAccountIfNotPresent>True"
           "</CreateAccountIfNotPresent><PasswordLength>16</PasswordLength>"
           "<RotationFrequency>1</RotationFrequency><FrequencyPeriod>Days</FrequencyPeriod>"
           "<UserJSON><array><dict><Username>" +
           account + "</Username><Password>" + kPolicyPassword +
           "</Password></dict></array></UserJSON></Job></JobXmlData></Response>";
}

// Puts a recorder in front of each of the installed account scripts `names`: it writes the
// argument vector it runs with, as /proc shows it to every local user, to `record`, then runs the
// script with the same arguments and standard input.
void recordScriptArguments(testing::InstalledAgent& agent, const std::vector<std::string>& names,
                           const fs::path& record) {
    const fs::path scripts = agent.root().dataFolder() / "components/launchhd";
    for (const auto& name : names) {
        fs::rename(scripts / name, scripts / (name + ".recorded"));
        std::ofstream(scripts / name)
            << "#!/bin/sh\ntr '\\000' ' ' < /proc/$$/cmdline >> '" << record.string()
            << "'\necho >> '" << record.string() << "'\nexec '"
            << (scripts / (name + ".recorded")).string() << "' \"$@\"\n";
        fs::permissions(scripts / name, fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
    }
}

// Puts a wrapper in front of the installed password script: it makes the change, adds a line to
// `changing`, then holds its answer while `hold` exists.
void holdPasswordChanges(testing::InstalledAgent& agent, const fs::path& changing,
                         const fs::path& hold) {
    const fs::path scripts = agent.root().dataFolder() / "components/launchhd";
    fs::rename(scripts / "ChangePassword.sh", scripts / "ChangePassword.sh.held");
    std::ofstream(scripts / "ChangePassword.sh")
        << "#!/bin/sh\n'" << (scripts / "ChangePassword.sh.held").string()
        << "' \"$@\"\nstatus=$?\necho changed >> '" << changing.string() << "'\nwhile [ -e '"
        << hold.string() << "' ]; do sleep 0.05; done\nexit $status\n";
    fs::permissions(scripts / "ChangePassword.sh",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
}

// The server's answer to a job fetch: a rotation of the managed account `uid`.
std::string rotationJob(const std::string& djobId, const std::string& uid) {
    return "<Response><JobName>rotate</JobName><JobXmlData><Job><Type>ROTATE_PASSWORD_LAPSACCOUNT"
           "</Type><DJobID>" +
           djobId + "</DJobID><Payload>" + base64Encode("[\"" + uid + "\"]") +
           "</Payload></Job></JobXmlData></Response>";
}

// The server's answer to a job fetch: the managed accounts' list job.
std::string accountListJob(const std::string& djobId) {
    return "<Response><JobName>list</JobName><JobXmlData><Job><Type>GET_LAPS_ACCOUNTS</Type>"
           "<DJobID>" +
           djobId + "</DJobID></Job></JobXmlData></Response>";
}

// The built agent with the real helper tool on a root of its own accounts, handed a
// password-rotation policy that names an account the machine lacks: the account script creates
// it as an administrator with the policy's password, the server hears of it as "New" and the job
// is acknowledged as done. A rotation of that account then gives it a new password, which is the
// one the server hears of. Neither password is on a script's argument vector or in a log.
TEST(LAPSJobsExecutableTest, PolicyCreatesTheAdministratorAndRotationChangesItsPassword) {
    testing::InstalledAgent agent("DEVICE-E2E-LAPSJOB");
    const fs::path root = agent.root().path();
    testing::writeAccountFiles(root, {});
    const std::string account = "corvlapse2e";
    const fs::path fetchAgain = root / "tmp/fetch-again";
    agent.queueNextJob(lapsPolicyJob("LP1", account));
    // Jobs run in turn: the first waits until the test has queued the rotation, which needs the
    // account's ID; the second then asks for the next job (its tag is read from the script text).
    agent.queueNextJob(testing::runScriptJob("LP2", "Q-LP2",
                                             "for i in $(seq 600); do [ -e '" +
                                                 fetchAgain.string() +
                                                 "' ] &amp;&amp; break; sleep 0.2; done"));
    agent.queueNextJob(
        testing::runScriptJob("LP3", "Q-LP3", "echo next&amp;lt;br/&amp;gt;!#corvane GetNextJob"));
    ASSERT_TRUE(agent.installHelper());
    const fs::path arguments = root / "tmp/script-arguments";
    recordScriptArguments(agent, {"UserCreation.sh", "ChangePassword.sh"}, arguments);
    ASSERT_TRUE(agent.startAgent());

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.jobAck("LP1") && !testing::lapsAccountReports(agent, "New").empty(); },
        150s))
        << agent.agentOutput() << agent.logText();
    EXPECT_EQ(requestField(*agent.jobAck("LP1"), "Success"), "true") << *agent.jobAck("LP1");
    EXPECT_LT(agent.positionOf("UpdateLapsAccount"), agent.positionOf("JobAck"));
    const auto created = testing::lapsAccountReports(agent, "New").front();
    EXPECT_EQ(created.value("AccountName", ""), account);
    const auto entry = testing::accountFileEntry(root, "passwd", account);
    ASSERT_TRUE(entry && entry->size() == 7) << testing::readAll(root / "etc/passwd");
    const std::string uid = (*entry)[2];
    EXPECT_EQ(created.value("AccountID", ""), uid);
    EXPECT_GE(std::stol(uid), 1000);
    EXPECT_LE(std::stol(uid), 60000);
    EXPECT_TRUE(testing::groupHolds(root, "sudo", account));
    EXPECT_TRUE(testing::passwordVerifies(root, account, kPolicyPassword));

    agent.queueNextJob(rotationJob("DLR1", uid));
    std::ofstream(fetchAgain) << "go\n";
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return agent.dynamicJobAnswer("DLR1") &&
                   !testing::lapsAccountReports(agent, "Changed").empty();
        },
        120s))
        << agent.agentOutput() << agent.logText();
    EXPECT_EQ(agent.dynamicJobAnswer("DLR1")->rfind("true ", 0), 0U)
        << *agent.dynamicJobAnswer("DLR1");
    const auto rotated = testing::lapsAccountReports(agent, "Changed").front();
    EXPECT_EQ(rotated.value("AccountID", ""), uid);
    const std::string newPassword = rotated.value("Password", "");
    EXPECT_EQ(newPassword.size(), 16U);
    EXPECT_TRUE(testing::passwordVerifies(root, account, newPassword)) << newPassword;
    EXPECT_FALSE(testing::passwordVerifies(root, account, kPolicyPassword));

    const std::string recorded = testing::readAll(arguments);
    EXPECT_NE(recorded.find("UserCreation.sh"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("ChangePassword.sh"), std::string::npos) << recorded;
    const std::string shown = agent.shownText();
    for (const std::string& secret : {std::string(kPolicyPassword), newPassword}) {
        EXPECT_EQ(recorded.find(secret), std::string::npos) << recorded;
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    }
}

// The same on a machine with nothing of macOS, with a rotation's password change held after it
// was made (the helper's reply delayed) and a second rotation behind it while the account-list
// job comes: the list waits for both and sets the account up with the last rotated password,
// which the account keeps and the list's report names.
TEST(LAPSJobsExecutableTest, AListJobDuringARotationKeepsTheRotatedPassword) {
    testing::InstalledAgent agent("DEVICE-E2E-LAPSLIST");
    agent.useSystemPath();
    const fs::path root = agent.root().path();
    testing::writeAccountFiles(root, {});
    const std::string account = "corvlapslist";
    const fs::path fetchAgain = root / "tmp/fetch-again";
    const fs::path hold = root / "tmp/hold-password-change";
    const fs::path changing = root / "tmp/password-change-made";
    agent.queueNextJob(lapsPolicyJob("LL1", account));
    agent.queueNextJob(testing::runScriptJob("LL2", "Q-LL2",
                                             "for i in $(seq 600); do [ -e '" +
                                                 fetchAgain.string() +
                                                 "' ] &amp;&amp; break; sleep 0.2; done"));
    agent.queueNextJob(
        testing::runScriptJob("LL3", "Q-LL3", "echo next&amp;lt;br/&amp;gt;!#corvane GetNextJob"));
    ASSERT_TRUE(agent.installHelper());
    holdPasswordChanges(agent, changing, hold);
    ASSERT_TRUE(agent.startAgent());
    ASSERT_TRUE(testing::waitFor([&] { return agent.jobAck("LL1").has_value(); }, 150s))
        << agent.agentOutput() << agent.logText();
    const auto entry = testing::accountFileEntry(root, "passwd", account);
    ASSERT_TRUE(entry && entry->size() == 7) << testing::readAll(root / "etc/passwd");
    const std::string uid = (*entry)[2];

    std::ofstream(hold) << "held\n";
    for (const char* djobId : {"DLL1", "DLL2"}) {
        agent.queueNextJob(rotationJob(djobId, uid));
    }
    agent.queueNextJob(accountListJob("DLL3"));
    std::ofstream(fetchAgain) << "go\n";
    ASSERT_TRUE(testing::waitFor(
        [&] { return fs::exists(changing) && agent.logged("Get LAPS Accounts triggered"); }, 120s))
        << agent.agentOutput() << agent.logText();
    // The list job has come while the first rotation's answer is held and the second waits.
    std::this_thread::sleep_for(1s);
    fs::remove(hold);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return agent.dynamicJobAnswer("DLL1") && agent.dynamicJobAnswer("DLL2") &&
                   agent.dynamicJobAnswer("DLL3");
        },
        120s))
        << agent.agentOutput() << agent.logText();
    for (const char* djobId : {"DLL1", "DLL2", "DLL3"}) {
        EXPECT_EQ(agent.dynamicJobAnswer(djobId)->rfind("true", 0), 0U)
            << djobId << ": " << *agent.dynamicJobAnswer(djobId);
    }
    ASSERT_EQ(testing::lapsAccountReports(agent, "Changed").size(), 2U);
    const std::string rotated =
        testing::lapsAccountReports(agent, "Changed").back().value("Password", "");
    EXPECT_TRUE(testing::passwordVerifies(root, account, rotated));
    EXPECT_FALSE(testing::passwordVerifies(root, account, kPolicyPassword));
    // The list's last report names the password the account has.
    const auto reports = agent.bodiesOf("UpdateLapsAccount");
    const auto last = nlohmann::json::parse(
        requestField(reports.back(), "LapsAccountData").value_or(""), nullptr, false);
    ASSERT_TRUE(last.is_array() && !last.empty() && last.front().is_object()) << reports.back();
    EXPECT_EQ(last.front().value("Password", ""), rotated);
}

// The same on a machine with nothing of macOS: the agent is killed after the password script
// changed the account and before the rotation's row was written. After its restart the first
// report names the password the account has: checked against the account's shadow entry with
// crypt(3), not against the agent's row.
TEST(LAPSJobsExecutableTest, ARotationKilledAfterTheAccountsChangeReportsWhatTheAccountHas) {
    testing::InstalledAgent agent("DEVICE-E2E-LAPSKILL");
    agent.useSystemPath();
    const fs::path root = agent.root().path();
    testing::writeAccountFiles(root, {});
    const std::string account = "corvlapskill";
    const fs::path fetchAgain = root / "tmp/fetch-again";
    const fs::path hold = root / "tmp/hold-password-change";
    const fs::path changing = root / "tmp/password-change-made";
    agent.queueNextJob(lapsPolicyJob("LK1", account));
    agent.queueNextJob(testing::runScriptJob("LK2", "Q-LK2",
                                             "for i in $(seq 600); do [ -e '" +
                                                 fetchAgain.string() +
                                                 "' ] &amp;&amp; break; sleep 0.2; done"));
    agent.queueNextJob(
        testing::runScriptJob("LK3", "Q-LK3", "echo next&amp;lt;br/&amp;gt;!#corvane GetNextJob"));
    ASSERT_TRUE(agent.installHelper());
    holdPasswordChanges(agent, changing, hold);
    ASSERT_TRUE(agent.startAgent());
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.jobAck("LK1") && !testing::lapsAccountReports(agent, "New").empty(); },
        150s))
        << agent.agentOutput() << agent.logText();
    const auto entry = testing::accountFileEntry(root, "passwd", account);
    ASSERT_TRUE(entry && entry->size() == 7) << testing::readAll(root / "etc/passwd");
    ASSERT_TRUE(testing::passwordVerifies(root, account, kPolicyPassword));

    std::ofstream(hold) << "held\n";
    agent.queueNextJob(rotationJob("DLK1", (*entry)[2]));
    std::ofstream(fetchAgain) << "go\n";
    ASSERT_TRUE(testing::waitFor([&] { return fs::exists(changing); }, 120s))
        << agent.agentOutput() << agent.logText();
    ASSERT_EQ(kill(agent.agentPid(), SIGKILL), 0);
    ASSERT_TRUE(agent.waitForAgentEnd(30s).has_value());
    ASSERT_FALSE(testing::passwordVerifies(root, account, kPolicyPassword))
        << "the account was changed before the agent was killed";
    const std::size_t reportsBefore = agent.bodiesOf("UpdateLapsAccount").size();

    fs::remove(hold);
    agent.queueNextJob(accountListJob("DLK2"));
    ASSERT_TRUE(agent.startAgent());
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return agent.dynamicJobAnswer("DLK2") &&
                   agent.bodiesOf("UpdateLapsAccount").size() > reportsBefore;
        },
        120s))
        << agent.agentOutput() << agent.logText();
    const auto first = nlohmann::json::parse(
        requestField(agent.bodiesOf("UpdateLapsAccount")[reportsBefore], "LapsAccountData")
            .value_or(""),
        nullptr, false);
    ASSERT_TRUE(first.is_array() && !first.empty() && first.front().is_object()) << first.dump();
    EXPECT_EQ(first.front().value("AccountName", ""), account);
    const std::string reported = first.front().value("Password", "");
    EXPECT_TRUE(testing::passwordVerifies(root, account, reported)) << reported;
    EXPECT_NE(reported, kPolicyPassword);
    EXPECT_EQ(testing::readAll(changing), "changed\n")
        << "the account changed once, before the kill";
}

}  // namespace
}  // namespace corvane
