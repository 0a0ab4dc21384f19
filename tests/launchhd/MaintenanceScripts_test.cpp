#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "Corvane_Agent/script_jobs/LogCollectionHandler.h"
#include "platform/dispatch/Clock.h"
#include "tests/support/BannerScript.h"
#include "tests/support/DebianGreeter.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipEntries.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const char* const kScripts[] = {
    "DeviceEvents.sh",          "StopAgentCaffeination.sh", "UserDetails.sh",
    "SystemLoginLogoutInfo.sh", "CollectDebugLogs.sh",      "SetPolicyBanner.sh",
    "AccountCommon.sh",         "UserCreation.sh",          "DeleteUser.sh",
    "UserTypeChange.sh",        "KillElevatedShells.sh",    "ChangePassword.sh",
    "CreateServiceAccount.sh",  "ChangeFilevaultKey.sh"};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A throw-away root with the scripts installed the way "--install-helper" installs them.
class MaintenanceScriptTest : public ::testing::Test {
  protected:
    MaintenanceScriptTest() {
        fs::create_directories(root_.dataFolder());
        EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    }
    fs::path launchhd() const { return root_.dataFolder() / "components/launchhd"; }
    testing::ProgramRun run(const std::string& script, std::vector<std::string> arguments = {},
                            const std::vector<std::string>& environment = {}) const {
        arguments.insert(arguments.begin(), (launchhd() / script).string());
        return testing::runProgram(arguments, environment);
    }
    // Writes `content` under the root.
    void write(const std::string& relative, const std::string& content) const {
        root_.writeFile(relative, content);
    }

    testing::TempRoot root_;
};

TEST_F(MaintenanceScriptTest, InstalledRootOwnedAndExecutableAndReplacedOnReinstall) {
    struct stat folder {};
    ASSERT_EQ(::stat(launchhd().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    for (const char* name : kScripts) {
        SCOPED_TRACE(name);
        struct stat script {};
        ASSERT_EQ(::stat((launchhd() / name).c_str(), &script), 0);
        EXPECT_EQ(script.st_mode & 07777, 0755u);
        EXPECT_EQ(script.st_uid, 0u);
    }

    std::ofstream(launchhd() / "UserDetails.sh", std::ios::trunc) << "#!/bin/sh\necho changed\n";
    ::chmod((launchhd() / "UserDetails.sh").c_str(), 0777);
    EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    EXPECT_EQ(readAll(launchhd() / "UserDetails.sh"),
              readAll(CORVANE_SOURCE_DIR "/scripts/launchhd/UserDetails.sh"));
    struct stat script {};
    ASSERT_EQ(::stat((launchhd() / "UserDetails.sh").c_str(), &script), 0);
    EXPECT_EQ(script.st_mode & 07777, 0755u);
}

// Nothing that is not one of its actions and delays reaches logind.
TEST_F(MaintenanceScriptTest, DeviceEventsRefuseWhatTheyDoNotKnow) {
    testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"-a", "hibernate", "-t", "0"}, "unknown action \"hibernate\""},
        {{"-a", "--help", "-t", "0"}, "unknown action \"--help\""},
        {{"-a", "sleep; reboot", "-t", "0"}, "unknown action \"sleep; reboot\""},
        {{"-a", "sleep", "-t", "-1"}, "the delay \"-1\" is not a number of minutes"},
        {{"-a", "sleep", "-t", "1m"}, "the delay \"1m\" is not a number of minutes"},
        {{"-a", "sleep", "-t", ""}, "the delay \"\" is not a number of minutes"},
        {{"-a", "sleep", "-t", "99999"}, "longer than 10080 minutes"},
        {{"-a", "sleep"}, "the delay \"\" is not a number of minutes"},
        {{"-a", "sleep", "-t", "0", "extra"}, "usage: DeviceEvents.sh"},
        {{"-x", "sleep"}, "usage: DeviceEvents.sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0]);
        const auto result = run("DeviceEvents.sh", c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
    EXPECT_TRUE(logind.calls().empty());
}

// Under a throw-away root, a run that was given no logind of its own stops short of this machine's.
TEST_F(MaintenanceScriptTest, DeviceEventsNeverReachThisMachineFromARootFolder) {
    const auto result =
        run("DeviceEvents.sh", {"-a", "sleep", "-t", "0"}, {"DBUS_SYSTEM_BUS_ADDRESS="});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("not acting on this machine"), std::string::npos) << result.output;
}

TEST_F(MaintenanceScriptTest, UserDetailsListOrdinaryAccountsWithTheirAdministratorFlags) {
    write("etc/passwd",
          "root:x:0:0:root:/root:/bin/bash\n"
          "svc:x:999:999::/:/usr/sbin/nologin\n"
          "alice:x:1000:1000:Alice A,,,:/home/alice:/bin/bash\n"
          "bob:x:1001:27:Bob B:/home/bob:/bin/bash\n"
          "carol:x:1002:1002:Carol|C:/home/carol:/bin/bash\n"
          "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    using Records = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        const char* group;
        const char* loginDefs;  // none when nullptr
        Records records;
    };
    const Case cases[] = {
        // A member of "sudo", and an account whose own group it is.
        {"sudo",
         "root:x:0:\nwheel:x:10:carol\nsudo:x:27:alice\n",
         nullptr,
         {{"alice", "Administrator", "Alice A", "1000", "DISABLED"},
          {"bob", "Administrator", "Bob B", "1001", "DISABLED"},
          {"carol", "Standard", "Carol C", "1002", "DISABLED"}}},
        // Without "sudo", "wheel" is the administrators' group.
        {"wheel",
         "root:x:0:\nwheel:x:10:carol\nadmin:x:11:alice\n",
         nullptr,
         {{"alice", "Standard", "Alice A", "1000", "DISABLED"},
          {"bob", "Standard", "Bob B", "1001", "DISABLED"},
          {"carol", "Administrator", "Carol C", "1002", "DISABLED"}}},
        {"range",
         "sudo:x:27:alice,bob\n",
         "# local range\nUID_MIN\t\t 1001\nUID_MAX 1001\n",
         {{"bob", "Administrator", "Bob B", "1001", "DISABLED"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("etc/group", c.group);
        fs::remove(root_.path() / "etc/login.defs");
        if (c.loginDefs != nullptr) {
            write("etc/login.defs", c.loginDefs);
        }
        const auto result = run("UserDetails.sh");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(Utility::userDetailsRecords(result.output), c.records) << result.output;
    }
}

class LoginHistoryScriptTest : public MaintenanceScriptTest {
  protected:
    // wtmp as `last` reads it, from utmpdump's text form.
    void writeWtmp(const std::string& records) const {
        write("tmp/wtmp.txt", records);
        fs::create_directories(root_.path() / "var/log");
        const auto written = testing::runProgram({"sh", "-c", "utmpdump -r <\"$1\" >\"$2\"", "sh",
                                                  (root_.path() / "tmp/wtmp.txt").string(),
                                                  (root_.path() / "var/log/wtmp").string()});
        ASSERT_EQ(written.status, 0) << written.output;
    }
    // The day's events as the agent reads them from the script's output, in UTC.
    std::string eventsOf(const std::string& day) const {
        const auto result = run("SystemLoginLogoutInfo.sh",
                                {"-f", dates_.nextDayString(day), "-s", day}, {"TZ=Asia/Tokyo"});
        EXPECT_EQ(result.status, 0) << result.output;
        inventory::AnalyticsHelper::Neighbours neighbours;
        neighbours.dates = std::shared_ptr<const DateUtil>(std::shared_ptr<void>(), &dates_);
        const inventory::AnalyticsHelper helper(std::move(neighbours));
        const auto parsed = helper.parseLoginLogoutOutput(result.output, day);
        return parsed ? *parsed : parsed.error().description;
    }

    // The day's events as (account, type, time), in any order; none when there are none.
    std::set<std::vector<std::string>> eventSetOf(const std::string& day) const {
        const std::string entry = eventsOf(day);
        std::set<std::vector<std::string>> events;
        if (!entry.starts_with(day + "---[")) {
            ADD_FAILURE() << entry;
            return events;
        }
        for (const auto& event : nlohmann::json::parse(entry.substr(day.size() + 3))) {
            events.insert(std::vector<std::string>{event["accountname"].get<std::string>(),
                                                   event["eventtype"].get<std::string>(),
                                                   event["eventtime"].get<std::string>()});
        }
        return events;
    }

    ManualClock clock_;
    DateUtil dates_{clock_, "UTC", "en_US_POSIX"};
};

TEST_F(LoginHistoryScriptTest, LoginsLogoutsStartsAndShutDownsOfTheDay) {
    writeWtmp(
        "[1] [00000] [~~  ] [shutdown] [~~          ] [6.1.0-18-amd64      ] [0.0.0.0        ] "
        "[2024-03-05T07:59:00,000000+00:00]\n"
        "[2] [00000] [~~  ] [reboot  ] [~           ] [6.1.0-18-amd64      ] [0.0.0.0        ] "
        "[2024-03-05T08:00:00,000000+00:00]\n"
        "[7] [01234] [ts/0] [alice   ] [pts/0       ] [10.0.0.1            ] [10.0.0.1       ] "
        "[2024-03-05T08:12:40,000000+00:00]\n"
        "[8] [01234] [ts/0] [        ] [pts/0       ] [                    ] [0.0.0.0        ] "
        "[2024-03-05T09:00:00,000000+00:00]\n"
        // The next day in Tokyo, still the same day in UTC.
        "[7] [01300] [tty2] [bob     ] [tty2        ] [                    ] [0.0.0.0        ] "
        "[2024-03-05T20:00:00,000000+00:00]\n");
    EXPECT_EQ(eventSetOf("2024-03-05"), (std::set<std::vector<std::string>>{
                                            {"N/A", "Device ShutDown", "2024-03-05 07:59:00+0000"},
                                            {"N/A", "Device BootUP", "2024-03-05 08:00:00+0000"},
                                            {"alice", "User Login", "2024-03-05 08:12:40+0000"},
                                            {"alice", "User Logout", "2024-03-05 09:00:00+0000"},
                                            {"bob", "User Login", "2024-03-05 20:00:00+0000"},
                                        }));
    EXPECT_EQ(eventsOf("2024-03-07"), "2024-03-07---noEntries");
}

TEST_F(LoginHistoryScriptTest, MissingWtmpAndBadDays) {
    EXPECT_EQ(eventsOf("2024-03-05"), "2024-03-05---noEntries");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-f", "", "-s", "2024-3-05"},
          {"-f", "--all", "-s", "2024-03-05"},
          {"-f", "2024-03-06", "-s", "2024-02-30"},
          {"-s", "2024-03-05", "extra"}}) {
        SCOPED_TRACE(arguments[1]);
        const auto result = run("SystemLoginLogoutInfo.sh", arguments);
        EXPECT_EQ(result.status, 2) << result.output;
    }
    // The agent passes an empty first day when it cannot read the day.
    EXPECT_EQ(run("SystemLoginLogoutInfo.sh", {"-f", "", "-s", "2024-03-05"}).status, 0);
}

// One exported journal entry; `fields` are further "NAME=value" lines.
std::string exportedEntry(int sequence, const std::string& boot, std::int64_t microseconds,
                          const std::string& transport, const std::string& identifier,
                          const std::string& message, const std::string& fields = "") {
    return "__CURSOR=s=0;i=" + std::to_string(sequence) +
           "\n__REALTIME_TIMESTAMP=" + std::to_string(microseconds) +
           "\n__MONOTONIC_TIMESTAMP=" + std::to_string(sequence * 1000000) + "\n_BOOT_ID=" + boot +
           "\n_HOSTNAME=box\n_TRANSPORT=" + transport + "\nSYSLOG_IDENTIFIER=" + identifier +
           "\nPRIORITY=6\nMESSAGE=" + message + "\n" + fields + "\n";
}

// The root's journal, made by systemd-journal-remote from `entries` in export form.
void writeJournal(const testing::TempRoot& root, const std::string& entries) {
    root.writeFile("tmp/journal.export", entries);
    fs::create_directories(root.path() / "var/log/journal");
    const auto made =
        testing::runProgram({"sh", "-c", "/lib/systemd/systemd-journal-remote -o \"$1\" - <\"$2\"",
                             "sh", (root.path() / "var/log/journal/fixture.journal").string(),
                             (root.path() / "tmp/journal.export").string()});
    ASSERT_EQ(made.status, 0) << made.output;
}

// Without wtmp, logind's messages in the journal and its boots tell the same events.
TEST_F(LoginHistoryScriptTest, JournalStandsInForAMissingWtmp) {
    const std::string bootA = "00112233445566778899aabbccddeeff";
    const std::string bootB = "0123456789abcdef0123456789abcdef";
    const auto logind = [](int sequence, const std::string& boot, std::int64_t microseconds,
                           const std::string& message, const std::string& messageId,
                           const std::string& user) {
        return exportedEntry(sequence, boot, microseconds, "journal", "systemd-logind", message,
                             "MESSAGE_ID=" + messageId + "\nSESSION_ID=3\nUSER_ID=" + user + "\n");
    };
    const std::string started = "8d45620c1a4348dbb17410da57c60c66";
    const std::string ended = "3354939424b4456d9802ca8333ed424a";
    // 2024-03-05 07:00:00 UTC and on.
    const std::int64_t day = 1709622000000000;
    const std::int64_t minute = 60000000;
    writeJournal(
        root_,
        exportedEntry(1, bootA, day, "kernel", "kernel", "Linux version 6.1.0") +
            logind(2, bootA, day + 72 * minute + 40000000, "New session 3 of user alice.", started,
                   "alice") +
            // A name that would forge a field of the line is left out.
            logind(3, bootA, day + 80 * minute, "New session 4 of user x.", started,
                   "evil] [Sender shutdown") +
            logind(4, bootA, day + 120 * minute, "Removed session 3.", ended, "alice") +
            exportedEntry(5, bootA, day + 150 * minute, "journal", "systemd-logind",
                          "System is powering down.",
                          "MESSAGE_ID=98268866d1d54a499c4e98921d93bc40\n") +
            exportedEntry(6, bootB, day + 151 * minute, "kernel", "kernel", "Linux version 6.1.0") +
            // Two days later: outside the asked days.
            logind(7, bootB, day + 2 * 1440 * minute, "New session 5 of user bob.", started,
                   "bob"));

    EXPECT_EQ(eventSetOf("2024-03-05"), (std::set<std::vector<std::string>>{
                                            {"N/A", "Device BootUP", "2024-03-05 07:00:00+0000"},
                                            {"alice", "User Login", "2024-03-05 08:12:40+0000"},
                                            {"alice", "User Logout", "2024-03-05 09:00:00+0000"},
                                            {"N/A", "Device ShutDown", "2024-03-05 09:30:00+0000"},
                                            {"N/A", "Device BootUP", "2024-03-05 09:31:00+0000"},
                                        }));
    EXPECT_EQ(eventsOf("2024-03-09"), "2024-03-09---noEntries");
}

// The journal of the latest boot and its kernel part go into the log folder that the agent packs.
TEST_F(MaintenanceScriptTest, DebugLogsHoldThisBootsJournalAndKernelLog) {
    const std::string earlierBoot = "00112233445566778899aabbccddeeff";
    const std::string thisBoot = "0123456789abcdef0123456789abcdef";
    writeJournal(
        root_,
        exportedEntry(1, earlierBoot, 1709500000000000, "syslog", "cron", "earlier boot") +
            exportedEntry(2, thisBoot, 1709626360000000, "kernel", "kernel", "usb 1-1: new") +
            exportedEntry(3, thisBoot, 1709626361000000, "syslog", "sshd", "Accepted alice"));
    fs::create_directories(root_.dataFolder() / "Logs");

    const auto result = run("CollectDebugLogs.sh");
    EXPECT_EQ(result.status, 0) << result.output;

    const fs::path system = root_.dataFolder() / "Logs/System";
    const std::string journal = readAll(system / "journal.log");
    EXPECT_NE(journal.find("sshd: Accepted alice"), std::string::npos) << journal;
    EXPECT_NE(journal.find("kernel: usb 1-1: new"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("earlier boot"), std::string::npos) << journal;
    EXPECT_NE(journal.find("2024-03-05T08:12:41+0000"), std::string::npos) << journal;
    const std::string kernel = readAll(system / "kernel.log");
    EXPECT_NE(kernel.find("usb 1-1: new"), std::string::npos) << kernel;
    EXPECT_EQ(kernel.find("sshd"), std::string::npos) << kernel;
    struct stat folder {};
    ASSERT_EQ(::stat(system.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    ASSERT_GT(LogCollectionHandler::zipSizeCalculation(), 0u);
    const auto entries = testing::zipEntries(readAll(LogCollectionHandler::zipPath()));
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->contains("Logs/System/journal.log")) << ::testing::PrintToString(*entries);
    EXPECT_TRUE(entries->contains("Logs/System/kernel.log"));

    // Without a journal of this root there is nothing to collect, and the run says so.
    fs::remove_all(root_.path() / "var/log/journal");
    EXPECT_EQ(run("CollectDebugLogs.sh").status, 1);
}

// The banner on Debian 12's login screen: the greeter's database compiled from the package's own
// configuration, as the display manager compiles it at its start.
class PolicyBannerScriptTest : public MaintenanceScriptTest {
  protected:
    PolicyBannerScriptTest() { testing::layOutDebianGreeter(root_.path()); }
    fs::path keyfile() const { return root_.path() / "usr/share/gdm/dconf/95-corvane-banner"; }
    fs::path issue() const { return root_.path() / "etc/issue.net"; }
    testing::ProgramRun setBanner(const std::string& text,
                                  const std::vector<std::string>& environment = {}) const {
        return testing::runBannerScript(launchhd() / "SetPolicyBanner.sh", base64Encode(text),
                                        environment);
    }
    // The banner key as the greeter reads it after its next start; "" when unset.
    std::string loginScreen(const std::string& key) const {
        const auto compiled = testing::compileDebianGreeter(root_.path());
        EXPECT_EQ(compiled.status, 0) << compiled.output;
        return testing::readDebianGreeter(root_.path(), key);
    }
    // A folder for PATH with every tool the script uses, each of `replaced` by a script of that
    // body instead ("" leaves the tool out).
    std::string toolsWith(const std::string& name,
                          const std::map<std::string, std::string>& replaced) const {
        const fs::path folder = root_.path() / "tmp" / name;
        fs::create_directories(folder);
        for (const char* tool :
             {"base64", "mktemp", "rm", "rmdir", "mv", "cp", "chmod", "mkdir", "sed", "awk",
              "iconv", "od", "tr", "dconf", "head", "tail", "wc", "cat"}) {
            const auto found = replaced.find(tool);
            if (found == replaced.end()) {
                const auto path =
                    testing::runProgram({"sh", "-c", std::string("command -v ") + tool});
                EXPECT_EQ(path.status, 0) << tool;
                fs::create_symlink(path.output.substr(0, path.output.find('\n')), folder / tool);
            } else if (!found->second.empty()) {
                std::ofstream(folder / tool) << "#!/bin/sh\n" << found->second << "\n";
                fs::permissions(folder / tool, fs::perms(0755));
            }
        }
        return "PATH=" + folder.string();
    }
};

// What was in /etc/issue.net before the first banner comes back byte for byte, and a file the
// banner made goes; nothing of the script stays behind.
TEST_F(PolicyBannerScriptTest, BannerReachesDebiansGreeterAndRemoteLoginsThenIsRemoved) {
    const std::string text = "Authorised use only.\nIt's \\ \"monitored\" \xC3\xA9t\xC3\xA9";
    for (const std::optional<std::string>& before :
         {std::optional<std::string>("Debian GNU/Linux 12 \\n \\l\n\n"),
          std::optional<std::string>()}) {
        SCOPED_TRACE(before ? "an issue.net of its own" : "no issue.net");
        if (before) {
            write("etc/issue.net", *before);
        }
        auto result = setBanner(text);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(loginScreen("banner-message-enable"), "true\n");
        EXPECT_EQ(loginScreen("banner-message-text"),
                  "\"Authorised use only.\\nIt's \\\\ \\\"monitored\\\" \xC3\xA9t\xC3\xA9\"\n");
        // Debian's own greeter settings still apply beside it.
        EXPECT_NE(loginScreen("logo"), "");
        EXPECT_EQ(readAll(issue()), text + "\n");

        result = setBanner("Second banner");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(loginScreen("banner-message-text"), "'Second banner'\n");

        result = run("SetPolicyBanner.sh", {"--remove"});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_FALSE(fs::exists(keyfile()));
        EXPECT_EQ(loginScreen("banner-message-text"), "");
        EXPECT_EQ(fs::exists(issue()), before.has_value());
        if (before) {
            EXPECT_EQ(readAll(issue()), *before);
        }
        EXPECT_EQ(
            std::distance(fs::directory_iterator(root_.path() / "etc"), fs::directory_iterator()),
            before ? 2 : 1)
            << "only issue.net and gdm3's folder";
        EXPECT_EQ(std::distance(fs::directory_iterator(root_.path() / "usr/share/gdm"),
                                fs::directory_iterator()),
                  2)
            << "only dconf and generate-config";
        fs::remove(issue());
    }
    // An empty text removes too.
    ASSERT_EQ(setBanner("Third").status, 0);
    EXPECT_EQ(setBanner("").status, 0);
    EXPECT_FALSE(fs::exists(keyfile()));
    EXPECT_FALSE(fs::exists(issue()));
}

// The keyfile that earlier versions compiled into /etc/dconf/db goes at the next run, with the
// database and folder they made for it, or with the database compiled again when it holds more.
TEST_F(PolicyBannerScriptTest, TheEarlierVersionsKeyfileGoesAtTheNextRun) {
    const std::string legacy = "etc/dconf/db/gdm.d/01-corvane-banner";
    const std::string keyfileText =
        "[org/gnome/login-screen]\nbanner-message-enable=true\nbanner-message-text='Old'\n";
    write(legacy, keyfileText);
    write("etc/dconf/db/gdm", "compiled");
    EXPECT_EQ(run("SetPolicyBanner.sh", {"--remove"}).status, 0);
    EXPECT_FALSE(fs::exists(root_.path() / "etc/dconf/db/gdm.d"));
    EXPECT_FALSE(fs::exists(root_.path() / "etc/dconf/db/gdm"));

    write(legacy, keyfileText);
    write("etc/dconf/db/gdm.d/00-site", "[org/gnome/login-screen]\ndisable-user-list=true\n");
    const auto result = setBanner("New banner");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(fs::exists(root_.path() / legacy));
    EXPECT_TRUE(fs::exists(root_.path() / "etc/dconf/db/gdm.d/00-site"));
    EXPECT_NE(readAll(root_.path() / "etc/dconf/db/gdm"), "compiled") << "compiled again";
    EXPECT_EQ(loginScreen("banner-message-text"), "'New banner'\n");
}

// A text that is not UTF-8 of characters would crash every later compile of the greeter's
// settings; it, a missing tool or greeter, a step that fails half-way and a run killed before its
// keyfile is in place all leave the earlier banner in place everywhere.
TEST_F(PolicyBannerScriptTest, RefusalsAndFailuresLeaveTheEarlierBanner) {
    write("etc/issue.net", "Debian GNU/Linux 12\n");
    ASSERT_EQ(setBanner("Earlier banner").status, 0);
    const std::string keyfileBefore = readAll(keyfile());

    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> environment;
        std::function<void()> prepare;
        std::function<void()> cleanUp;
        int status;
        const char* message;
    };
    const fs::path blockedIssue = root_.path() / "etc/issue.net.tmp";
    const fs::path greeter = root_.path() / "usr/share/gdm/dconf";
    const Case cases[] = {
        {"not UTF-8", "Caf\xE9 \xFF\xFE", {}, nullptr, nullptr, 2, "not UTF-8"},
        {"NUL", std::string("before\0after", 12), {}, nullptr, nullptr, 2, "not UTF-8"},
        {"only a NUL", std::string(1, '\0'), {}, nullptr, nullptr, 2, "not UTF-8"},
        {"past U+10FFFF", "x\xF4\x90\x80\x80", {}, nullptr, nullptr, 2, "not UTF-8"},
        {"five-byte form", "x\xF8\x88\x80\x80\x80", {}, nullptr, nullptr, 2, "not UTF-8"},
        {"surrogate", "x\xED\xA0\x80", {}, nullptr, nullptr, 2, "not UTF-8"},
        {"non-character U+FFFE", "x\xEF\xBF\xBE", {}, nullptr, nullptr, 2, "not UTF-8"},
        {"non-character U+FDD0", "x\xEF\xB7\x90", {}, nullptr, nullptr, 2, "not UTF-8"},
        {"non-character U+10FFFF", "x\xF4\x8F\xBF\xBF", {}, nullptr, nullptr, 2, "not UTF-8"},
        {"no dconf",
         "New banner",
         {toolsWith("no-dconf", {{"dconf", ""}})},
         nullptr,
         nullptr,
         1,
         "dconf is missing"},
        {"no greeter",
         "New banner",
         {},
         [&] { fs::rename(greeter, greeter.string() + ".away"); },
         [&] { fs::rename(greeter.string() + ".away", greeter); },
         1,
         "is missing"},
        {"issue.net cannot be written",
         "New banner",
         {},
         [&] { fs::create_directories(blockedIssue / "x"); },
         [&] { fs::remove_all(blockedIssue); },
         1,
         "could not be written"},
        // Killed (status -1) while the new keyfile is made: the greeter compiles nothing of it.
        {"killed before the keyfile is in place",
         "New banner",
         {toolsWith("killed", {{"chmod", "kill -KILL $PPID"}})},
         nullptr,
         nullptr,
         -1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) {
            c.prepare();
        }
        const auto result = setBanner(c.text, c.environment);
        if (c.cleanUp) {
            c.cleanUp();
        }
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_EQ(readAll(keyfile()), keyfileBefore);
        EXPECT_EQ(readAll(issue()), "Earlier banner\n");
        EXPECT_EQ(readAll(root_.path() / "etc/issue.net.corvane-saved"), "Debian GNU/Linux 12\n");
        EXPECT_EQ(loginScreen("banner-message-text"), "'Earlier banner'\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(greeter), fs::directory_iterator()), 3)
            << "no file left in the compiled folder";
    }
    // Removal leaves nothing, also of the killed run.
    ASSERT_EQ(run("SetPolicyBanner.sh", {"--remove"}).status, 0);
    EXPECT_EQ(loginScreen("banner-message-text"), "");
    EXPECT_EQ(readAll(issue()), "Debian GNU/Linux 12\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.path() / "usr/share/gdm"),
                            fs::directory_iterator()),
              2);
}

// Remote logins show the text raw to a terminal: control characters other than the tab and the
// line feed do not reach it; the login screen keeps the text. No argument length limit applies.
TEST_F(PolicyBannerScriptTest, RemoteLoginsGetNoControlCharactersAndLongBannersPass) {
    const std::string text =
        "Line one\r\n\x1B[2J\tTabbed\x07 \xC2\x9B"
        "31m\x7F end \xC3\xA9";
    auto result = setBanner(text);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readAll(issue()), "Line one\n[2J\tTabbed 31m end \xC3\xA9\n");

    std::string longText;
    while (longText.size() < 512 * 1024) {
        longText += "Authorised use only; every session is recorded. ";
    }
    result = setBanner(longText);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readAll(issue()), longText + "\n");
    EXPECT_EQ(loginScreen("banner-message-text").size(), longText.size() + 3);

    // Up to 1 MiB of text, however many lines; a byte more is refused and changes nothing.
    std::string shortLines;
    for (int line = 0; shortLines.size() < 1024 * 1024; ++line) {
        shortLines += "Line " + std::to_string(line % 97) + "\n";
    }
    shortLines.resize(1024 * 1024);
    result = setBanner(shortLines);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readAll(issue()), shortLines + (shortLines.back() == '\n' ? "" : "\n"));
    result = setBanner(shortLines + "x");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("larger than 1048576 bytes: nothing was changed"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(readAll(issue()).size(), shortLines.size() + (shortLines.back() == '\n' ? 0 : 1));
}

// The greeter's keyfile is one that strict keyfile readers take (a carriage return is escaped, not
// a line break), and the greeter reads the text back whole. One line feed ends what remote logins
// show, the text's own or one added; a text of nothing but line ends is no banner.
TEST_F(PolicyBannerScriptTest, KeyfileReadsAsStrictReadersReadItAndLineEndsAreKept) {
    auto result = setBanner("Line one\r\nLine two\n");
    ASSERT_EQ(result.status, 0) << result.output;
    const auto parsed =
        testing::runProgram({"python3", "-c",
                             "import configparser, sys\n"
                             "keys = configparser.ConfigParser(interpolation=None, strict=True)\n"
                             "keys.read(sys.argv[1], encoding='utf-8')\n"
                             "print(keys['org/gnome/login-screen']['banner-message-text'])",
                             keyfile().string()});
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_EQ(parsed.output, "'Line one\\r\\nLine two\\n'\n");
    EXPECT_EQ(loginScreen("banner-message-text"), "'Line one\\r\\nLine two\\n'\n");
    EXPECT_EQ(readAll(issue()), "Line one\nLine two\n");

    for (const char* empty : {"\n", "\r\n\n"}) {
        ASSERT_EQ(setBanner("Banner").status, 0);
        result = setBanner(empty);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("banner removed"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(keyfile()));
        EXPECT_FALSE(fs::exists(issue()));
    }
}

// A linked /etc/issue.net is a link again after the banner, leading where it led, and what it
// leads to is never written.
TEST_F(PolicyBannerScriptTest, LinkedIssueNetComesBackAsTheLink) {
    write("etc/issue.net.debian", "Debian GNU/Linux 12\n");
    fs::create_symlink("issue.net.debian", issue());
    ASSERT_EQ(setBanner("Banner").status, 0);
    EXPECT_FALSE(fs::is_symlink(issue()));
    EXPECT_EQ(readAll(issue()), "Banner\n");
    ASSERT_EQ(setBanner("Second").status, 0);
    const auto result = run("SetPolicyBanner.sh", {"--remove"});
    EXPECT_EQ(result.status, 0) << result.output;
    ASSERT_TRUE(fs::is_symlink(issue()));
    EXPECT_EQ(fs::read_symlink(issue()), "issue.net.debian");
    EXPECT_EQ(readAll(root_.path() / "etc/issue.net.debian"), "Debian GNU/Linux 12\n");
    EXPECT_FALSE(fs::exists(root_.path() / "etc/issue.net.corvane-saved"));
}

// Ended by a signal half-way (as a time-out ends its process group), the run leaves neither a
// process nor its temporary folder.
TEST_F(PolicyBannerScriptTest, EndedBySignalItLeavesNoProcessAndNoTemporaryFolder) {
    const fs::path work = root_.path() / "tmp/banner-work";
    const fs::path started = root_.path() / "tmp/started";
    const fs::path input = root_.path() / "tmp/input";
    fs::create_directories(work);
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    write("tmp/input", base64Encode("Banner") + "\n");
    // The stand-in for dconf says it runs, then waits to be ended.
    const std::string tools =
        toolsWith("ended", {{"dconf", "echo started >\"$BANNER_STARTED\"; exec /bin/sleep 1000"}});
    const auto result = testing::runProgram(
        {"/bin/bash", "-c",
         "/usr/bin/setsid \"$1\" - <\"$2\" >/dev/null 2>&1 &\n"
         "script=$!\n"
         "read -r -t 120 line <>\"$BANNER_STARTED\" || echo 'the stand-in never ran'\n"
         "kill -TERM -- \"-$script\"\n"
         "wait \"$script\"; echo \"status $?\"\n"
         "if kill -0 -- \"-$script\" 2>/dev/null; then echo 'a process is left'; fi",
         "bash", (launchhd() / "SetPolicyBanner.sh").string(), input.string()},
        {tools, "TMPDIR=" + work.string(), "BANNER_STARTED=" + started.string()});
    EXPECT_EQ(result.output, "status 143\n");
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_FALSE(fs::exists(keyfile()));
}

TEST_F(PolicyBannerScriptTest, RefusesWhatIsNotOneBase64Text) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-n"}, {"aGk="}, {"-", "-"}, {"--remove", "x"}}) {
        SCOPED_TRACE(arguments.empty() ? "none" : arguments[0]);
        EXPECT_EQ(run("SetPolicyBanner.sh", arguments).status, 2);
    }
    for (const char* input : {"aGk= ; ls", "$(id)", "@@@@"}) {
        SCOPED_TRACE(input);
        const auto result =
            testing::runProgram({"/bin/sh", "-c", "printf '%s' \"$2\" | \"$1\" -", "sh",
                                 (launchhd() / "SetPolicyBanner.sh").string(), input});
        EXPECT_EQ(result.status, 2) << result.output;
    }
    // Nothing on standard input is no text, not an empty one.
    EXPECT_EQ(run("SetPolicyBanner.sh", {"-"}).status, 2);
    EXPECT_FALSE(fs::exists(keyfile()));
    EXPECT_FALSE(fs::exists(issue()));
}

}  // namespace
}  // namespace corvane
