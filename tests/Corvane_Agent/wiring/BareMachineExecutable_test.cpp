#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "platform/directory/AttributeStore.h"
#include "platform/directory/DirectoryLimits.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/Corvane_Agent/wiring/StoredServiceAccount.h"
#include "tests/platform/profiles/ProfileFixtures.h"
#include "tests/support/BannerScript.h"
#include "tests/support/BundledUninstallScript.h"
#include "tests/support/DebianGreeter.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/LogindStandIn.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBareDeviceId = "DEVICE-BARE-1";

// The installed agent and the real helper tool on a machine with nothing of macOS: PATH holds the
// system's folders and the bundle's own programs, no stub. The enrollment profile comes in through
// the agent's own command line, as an administrator's provisioning installs it; the status and
// profile checks run every second.
class BareMachineExecutableTest : public ::testing::Test {
  protected:
    BareMachineExecutableTest() {
        agent_.useSystemPath();
        fs::remove(root() / "var/log/profiledata.plist");
        agent_.writePreferences(
            "<key>SERVER_CHECK_INTERVAL</key><real>1</real>"
            "<key>PROFILE_CHECK_INTERVAL</key><real>1</real>");
        std::ofstream(root() / "enrollment.mobileconfig", std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>PayloadIdentifier</key><string>com.brimlow.marrowbyios</string>"
               "<key>PayloadDisplayName</key><string>Corvane Enrollment</string>"
               "<key>PayloadType</key><string>Configuration</string>"
               "<key>PayloadContent</key><array><dict>"
               "<key>PayloadType</key><string>com.apple.mdm</string>"
               "<key>PayloadIdentifier</key><string>com.brimlow.marrowbyios.mdm</string>"
               "<key>ServerURL</key><string>"
            << agent_.server().serverPath()
            << "/service?id=ACCOUNT-1</string>"
               "</dict></array></dict></plist>\n";
    }

    const fs::path& root() { return agent_.root().path(); }
    // Installs the enrollment profile with the agent's own command line, then the helper, and
    // starts the agent. Power actions reach `logind` when given, and nothing otherwise.
    void enrollAndStart(const testing::LogindStandIn* logind = nullptr) {
        enroll(logind);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(agent_.startAgent());
    }
    // The same without the start: the installed scripts are in place and the agent not running.
    void enroll(const testing::LogindStandIn* logind = nullptr) {
        ASSERT_EQ(
            agent_.runProgram({"--install-profile", (root() / "enrollment.mobileconfig").string()}),
            0)
            << testing::readAll(root() / "program.out");
        ASSERT_TRUE(agent_.installHelper());
        // Sleep, shut down and restart jobs must never reach the machine that runs the tests.
        if (logind == nullptr || !logind->ready()) {
            fs::remove(agent_.root().dataFolder() / "components/launchhd/DeviceEvents.sh");
        }
    }
    // The status checks the server has answered.
    std::size_t statusChecks() { return agent_.server().requestCount("/isenrolled"); }

    testing::InstalledAgent agent_{kBareDeviceId};
};

// Profiles built to end the process of a reader that guesses what another parser will see:
// 260,000 levels behind a lone '>' in a DOCTYPE's internal subset or behind '>' and "<!--" in a
// quoted attribute, and 180,000 levels never closed, each plain and signed. The agent's command
// line refuses each with one line and ends normally, and the record stays as it was.
TEST_F(BareMachineExecutableTest, HostileProfilesAreRefusedWithOneLineAndTheStoreKept) {
    ASSERT_EQ(
        agent_.runProgram({"--install-profile", (root() / "enrollment.mobileconfig").string()}), 0)
        << testing::readAll(root() / "program.out");
    const fs::path record = root() / "var/log/profiledata.plist";
    const std::string before = testing::readAll(record);
    ASSERT_NE(before.find("com.brimlow.marrowbyios"), std::string::npos);
    const fs::path in = root() / "hostile";
    fs::create_directories(in);
    const std::string malformed = "not well-formed XML: Start-end tags mismatch";
    for (const auto& [name, bytes, why] :
         {std::tuple{"doctype", testing::doctypeSubsetXmlPlist(260'000), malformed},
          std::tuple{"attribute", testing::quotedAttributeXmlPlist(260'000),
                     std::string("it nests deeper than 64 levels")},
          std::tuple{"unclosed", testing::unclosedArraysXmlPlist(180'000), malformed}}) {
        const fs::path plain = in / (std::string(name) + ".mobileconfig");
        testing::writeBytes(plain, bytes);
        const fs::path signedFile = testing::signProfile(in, plain);
        ASSERT_FALSE(signedFile.empty()) << "openssl could not sign the profile";
        for (const fs::path& each : {plain, signedFile}) {
            SCOPED_TRACE(each.filename().string());
            EXPECT_EQ(agent_.runProgram({"--install-profile", each.string()}), 1);
            EXPECT_EQ(testing::readAll(root() / "program.out"),
                      "The profile is not a property list: " + why + "\n");
            EXPECT_EQ(testing::readAll(record), before);
        }
    }
    ASSERT_EQ(agent_.runProgram({"--list-profiles"}), 0);
    EXPECT_EQ(testing::readAll(root() / "program.out"),
              "_computerlevel[1] attribute: profileIdentifier: com.brimlow.marrowbyios\n"
              "There are 1 configuration profiles installed\n");
}

// Enrolled through the managed configuration with the profile installed by the command line, the
// agent is still enrolled after three more status checks: its long poll names the device in its
// address. Once the profile is removed, the next check unenrolls.
TEST_F(BareMachineExecutableTest, StaysEnrolledUntilItsProfileIsRemoved) {
    enrollAndStart();

    ASSERT_TRUE(agent_.server().waitForRequests("/isenrolled", 1, 60s)) << agent_.agentOutput();
    const std::size_t enrolledAt = statusChecks();
    ASSERT_TRUE(agent_.server().waitForRequests("/isenrolled", enrolledAt + 3, 60s))
        << agent_.agentOutput();
    EXPECT_FALSE(agent_.logged("MDM profile missing or removed"));
    const std::size_t polls =
        agent_.server().requestCount(testing::FakeManagementServer::kLongPollPath);
    ASSERT_TRUE(agent_.server().waitForRequests(testing::FakeManagementServer::kLongPollPath,
                                                polls + 1, 60s));
    const auto longPolls = agent_.server().requests(testing::FakeManagementServer::kLongPollPath);
    EXPECT_NE(longPolls.back().target.find(kBareDeviceId), std::string::npos)
        << longPolls.back().target;

    ASSERT_EQ(agent_.runProgram({"--remove-profile", "com.brimlow.marrowbyios"}), 0)
        << testing::readAll(root() / "program.out");
    EXPECT_TRUE(
        testing::waitFor([&] { return agent_.logged("MDM profile missing or removed"); }, 60s))
        << agent_.agentOutput();
}

// The application list the agent keeps at its start holds the desktop's applications: the entries
// of the system's application folder that a user can start, the agent's own among them (installed
// by its set-up).
TEST_F(BareMachineExecutableTest, ListsTheDesktopsApplicationsAtItsStart) {
    agent_.root().writeFile("usr/share/applications/org.gnome.Calculator.desktop",
                            "[Desktop Entry]\nType=Application\nName=Calculator\n"
                            "Exec=gnome-calculator\n");
    agent_.root().writeFile("usr/share/applications/info.desktop",
                            "[Desktop Entry]\nType=Application\nName=Info\nExec=info\n");
    agent_.root().writeFile("usr/share/applications/hidden.desktop",
                            "[Desktop Entry]\nType=Application\nName=Hidden\nExec=hidden\n"
                            "NoDisplay=true\n");
    enrollAndStart();
    EXPECT_TRUE(testing::waitFor(
        [&] { return agent_.logged("App list refreshed. Previous count: 0, New count: 3."); }, 60s))
        << agent_.logText();
}

// The banner leaves with the reasons for it: a managed configuration without one, unenrolment and
// the uninstaller each take it off Debian's login screen (read through gdm3's own profile) and
// give /etc/issue.net back byte for byte.
TEST_F(BareMachineExecutableTest, TheBannerLeavesWithItsConfigurationTheEnrollmentAndTheAgent) {
    testing::layOutDebianGreeter(root());
    const std::string issueBefore = "Debian GNU/Linux 12 \\n \\l\n\n";
    agent_.root().writeFile("etc/issue.net", issueBefore);
    enrollAndStart();
    ASSERT_TRUE(agent_.server().waitForRequests("/isenrolled", 1, 60s)) << agent_.agentOutput();
    const fs::path script = agent_.root().dataFolder() / "components/launchhd/SetPolicyBanner.sh";
    const auto greeterBanner = [&] {
        return testing::compileDebianGreeter(root()).status == 0
                   ? testing::readDebianGreeter(root(), "banner-message-text")
                   : std::string("(no compile)");
    };
    // As the branding job's script sets it.
    const auto setBanner = [&] {
        const auto set =
            testing::runBannerScript(script, base64Encode(std::string("Authorised use only")));
        ASSERT_EQ(set.status, 0) << set.output;
        ASSERT_EQ(greeterBanner(), "'Authorised use only'\n");
    };
    const auto bannerGone = [&] {
        return !fs::exists(root() / "usr/share/gdm/dconf/95-corvane-banner") &&
               testing::readAll(root() / "etc/issue.net") == issueBefore &&
               !fs::exists(root() / "etc/issue.net.corvane-saved") && greeterBanner().empty();
    };

    setBanner();
    agent_.addManagedSections("<key>ActiveProfileConfigurations</key><string>Wallpaper</string>");
    EXPECT_TRUE(testing::waitFor(bannerGone, 60s)) << agent_.logText();

    setBanner();
    ASSERT_EQ(agent_.runProgram({"--remove-profile", "com.brimlow.marrowbyios"}), 0)
        << testing::readAll(root() / "program.out");
    EXPECT_TRUE(testing::waitFor(bannerGone, 60s)) << agent_.logText();

    setBanner();
    const auto uninstalled =
        testing::runProgram({"/bin/sh", testing::bundledUninstallScript(root()).string()});
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.output;
    EXPECT_TRUE(bannerGone());
}

// What a job kind's row expects the server to hear.
enum class BareAnswer { success, failure, none };

// One answer the server received for a job.
struct HeardAnswer {
    bool success = false;
    std::string text;
};

// One job of one kind, as the server hands it, and what must come of it on this machine.
struct JobKindRow {
    std::string kind;   // the job's Type
    std::string id;     // its JobID, or the DJobID of a dynamic job
    bool dynamic;       // handed without a JobID, answered as a dynamic job
    std::string job;    // the Job element's children besides Type (and DJobID)
    std::string extra;  // further children of Response
    BareAnswer answer;
    // A failure: a fragment the answer's text holds, naming what is missing. Otherwise empty.
    std::string names;
    // Success, or no answer by design: whether the job's effect is seen in the root folder or at
    // the server. Unset for failures.
    std::function<bool()> effect;
    const char* why;
};

std::string bareJobReply(const JobKindRow& row) {
    if (row.dynamic) {
        return "<Response><JobName>bare</JobName><JobXmlData><Job><Type>" + row.kind + "</Type>" +
               row.job + "<DJobID>" + row.id + "</DJobID></Job></JobXmlData></Response>";
    }
    return "<Response><JobID>" + row.id + "</JobID><JobQueueID>Q-" + row.id +
           "</JobQueueID><JobXmlData><Job><Type>" + row.kind + "</Type>" + row.job +
           "</Job></JobXmlData>" + row.extra + "</Response>";
}

const char* bareAnswerName(BareAnswer answer) {
    switch (answer) {
        case BareAnswer::success:
            return "success";
        case BareAnswer::failure:
            return "failure";
        case BareAnswer::none:
            return "no answer";
    }
    return "?";
}

// The table's passwords: none may reach a log.
constexpr const char* kBareAdminPassword = "Bare-Admin-Pw-1";
constexpr const char* kBareNewcomerPassword = "Bare-Newcomer-Pw-1";
constexpr const char* kBareOldPassword = "Bare-Old-Pw-1";
constexpr const char* kBareNewPassword = "Bare-New-Pw-1";
constexpr const char* kBareDynamicOldPassword = "Bare-Old-Pw-2";
constexpr const char* kBareDynamicNewPassword = "Bare-New-Pw-2";
constexpr const char* kBareManagedPassword = "Bare-Laps-Pw-9";
constexpr const char* kBareTokenPassword = "Bare-Token-Pw-1";
constexpr const char* kBareServicePassword = "Bare-Service-Pw-1";
constexpr const char* kIdentityMark = "dsAttrTypeNative:_VornAuth_didCreateUser";
constexpr const char* kIdentityName = "dsAttrTypeNative:_VornAuth_IDPFullName";

// The installed agent as above, handed one job of every kind its dispatchers know. Its power
// actions go to a logind of the test's own, and its root holds account files of its own with
// ordinary accounts, one of them an administrator through the "sudo" group; each account job
// changes an account of its own, as the dynamic jobs run side by side. Their UIDs are far from
// those a machine gives its people, whose shells an account change must never reach.
class BareMachineJobsTest : public BareMachineExecutableTest {
  protected:
    BareMachineJobsTest() {
        testing::writeAccountFiles(
            root(), {{"bareadmin", 41000, "Bare Admin", kBareAdminPassword, true},
                     {"bare", 41001, "Bare Person", "", false},
                     {"baretype", 41002, "Bare Type", "", false},
                     {"baremulti", 41003, "Bare Multi", "", false},
                     {"barepw", 41004, "Bare Password", kBareOldPassword, false},
                     {"barepwd", 41005, "Bare Dynamic Password", kBareDynamicOldPassword, false},
                     {"barejit", 41006, "Bare Elevated", "", false},
                     {"bareshown", 41007, "Bare Shown", "", false},
                     {"barehidden", 41008, "Bare Hidden", "", false},
                     {"_corvaneserviceaccount", 499, "Corvane Service Account",
                      kBareServicePassword, true}});
        // Two accounts that came from the identity provider, as the agent marks them: one
        // inactive and hidden from the login screen, one active. Marks are written with the
        // service account's password, and only while someone is at the console ("bare").
        const auto store = attributes();
        EXPECT_TRUE(store.write("bareshown", kIdentityName, {"Shown Person"}));
        EXPECT_TRUE(store.write("bareshown", kIdentityMark, {"0"}));
        EXPECT_TRUE(store.write("barehidden", kIdentityName, {"Hidden Person"}));
        EXPECT_TRUE(store.write("barehidden", kIdentityMark, {"1"}));
        agent_.root().writeFile("var/lib/AccountsService/users/bareshown",
                                "[User]\nSystemAccount=true\n");
        EXPECT_TRUE(testing::storeReadyServiceAccount(root(), kBareServicePassword));
        EXPECT_TRUE(logind_.logIn(41001, "bare"));
        testing::layOutDebianGreeter(root());
    }
    directory::AttributeStore attributes() {
        return directory::AttributeStore(
            root() / fs::path(directory::kAttributeStoreFolder).relative_path());
    }
    // The first value the agent keeps for the account under `attribute`; "" without one.
    std::string attribute(const std::string& name, const std::string& attribute) {
        const auto values = attributes().read(name, attribute);
        const auto texts = values ? directory::allTexts(values.value()) : std::nullopt;
        return texts && !texts->empty() ? texts->front() : "";
    }
    bool hiddenAtLogin(const std::string& name) {
        return testing::readAll(root() / "var/lib/AccountsService/users" / name)
                   .find("SystemAccount=true") != std::string::npos;
    }
    bool administrator(const std::string& name) {
        return testing::groupHolds(agent_.root().path(), "sudo", name);
    }
    bool passwordIs(const std::string& name, const std::string& password) {
        return testing::passwordVerifies(agent_.root().path(), name, password);
    }
    // Whether logind was asked for `method` at least `times` times.
    bool loginAsked(const std::string& method, std::size_t times = 1) const {
        const auto calls = logind_.calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), method)) >= times;
    }
    // The account types of the users list the server heard for the dynamic job `id`, by name;
    // empty when none was heard.
    std::map<std::string, std::string> usersListed(const std::string& id) {
        std::map<std::string, std::string> types;
        for (const auto& request :
             agent_.server().requests(testing::FakeManagementServer::kDeviceServicesPath)) {
            pugi::xml_document document;
            document.load_string(request.plainBody.c_str());
            const auto body = document.child("Request");
            if (std::string(body.child_value("MsgType")) != "UserList" ||
                body.child_value("DJobID") != id) {
                continue;
            }
            const auto list = nlohmann::json::parse(body.child_value("UserList"), nullptr, false);
            for (const auto& account : list.is_array() ? list : nlohmann::json::array()) {
                if (account.is_object()) {
                    types[account.value("UserName", "")] = account.value("AccountType", "");
                }
            }
        }
        return types;
    }

    testing::LogindStandIn logind_;
    // Every answer the server heard for the job: a static job's acknowledgement (XML, or JSON to
    // the agent service), a dynamic job's answer, or the users list that answers a users job.
    std::vector<HeardAnswer> answersTo(const JobKindRow& row) {
        std::vector<HeardAnswer> heard;
        for (const auto& request :
             agent_.server().requests(testing::FakeManagementServer::kDeviceServicesPath)) {
            pugi::xml_document document;
            document.load_string(request.plainBody.c_str());
            const auto body = document.child("Request");
            const std::string msgType = body.child_value("MsgType");
            if (row.dynamic && msgType == "DynamicJob" && body.child_value("DJobID") == row.id) {
                const auto data =
                    base64Decode(body.child_value("Data")).value_or(std::vector<unsigned char>{});
                pugi::xml_document inner;
                inner.load_buffer(data.data(), data.size());
                const auto result = inner.child("Response");
                heard.push_back({std::string(result.child_value("Result")) == "true",
                                 result.child_value("Reason")});
            } else if (row.dynamic && msgType == "UserList" &&
                       body.child_value("DJobID") == row.id) {
                heard.push_back({true, body.child_value("UserList")});
            } else if (!row.dynamic && body.child_value("JobID") == row.id &&
                       body.child("Success")) {
                heard.push_back({std::string(body.child_value("Success")) == "true",
                                 body.child_value("JobComments")});
            }
        }
        for (const auto& request :
             agent_.server().requests(testing::FakeManagementServer::kVornServicePath)) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (row.dynamic || !body.is_object() || body.value("MsgType", "") == "CreateLogZip") {
                continue;
            }
            const auto jobId =
                body.contains("JobID") ? body.value("JobID", "") : body.value("JobId", "");
            if (jobId != row.id) {
                continue;
            }
            const bool success =
                body.value("status", "") == "Acknowledged" || body.value("Status", "") == "true";
            std::string text;
            if (body.contains("ErrorMsg") && body["ErrorMsg"].is_string()) {
                text = body["ErrorMsg"].get<std::string>();
            } else if (body.contains("JobComments") && body["JobComments"].is_string()) {
                text = body["JobComments"].get<std::string>();
            }
            heard.push_back({success, text});
        }
        return heard;
    }

    // Whether the composite job's sub-job `id` got exactly one answer, with `success`, its text
    // holding `names`.
    bool subJobAnsweredOnce(const std::string& id, bool success, const std::string& names = "") {
        JobKindRow subJob{};
        subJob.id = id;
        const auto heard = answersTo(subJob);
        return heard.size() == 1 && heard.front().success == success &&
               heard.front().text.find(names) != std::string::npos;
    }

    bool logged(const std::string& fragment) const { return agent_.logged(fragment); }
    bool requested(const std::string& subMsgType) const {
        return !agent_.bodiesOf(subMsgType).empty();
    }
    // A value stored under `key` in the agent's preferences file.
    bool preferenceStored(const std::string& key) const {
        const auto content =
            readPlistFile(paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist"));
        return content && content->is<PlistDictionary>() &&
               content->getIf<PlistDictionary>()->contains(key);
    }

    std::vector<JobKindRow> rows() {
        const std::string server = agent_.server().serverPath();
        const fs::path data = agent_.root().dataFolder();
        const std::string ranFile = (root() / "ran-by-job").string();
        const std::string subJobRanFile = (root() / "ran-by-sub-job").string();
        const auto none = nullptr;
        // Each row's reason says why that answer is the right one on a Debian machine with
        // nothing of macOS.
        return {
            {"MacOS Vorn Settings", "B-SETTINGS", false,
             "<isPasswordEnabled>False</isPasswordEnabled><isEnabledForVornTaskBar>True"
             "</isEnabledForVornTaskBar><UnAttendedRemoteSupport>0</UnAttendedRemoteSupport>",
             "", BareAnswer::success, "", [this] { return preferenceStored("EnableHideIcon"); },
             "the agent's own preferences take the settings"},
            {"macOS User Creation", "B-USER-NEW", false,
             std::string("<AccountType>Standard</AccountType><FullName>Bare Newcomer</FullName>"
                         "<Password>") +
                 kBareNewcomerPassword + "</Password>",
             "", BareAnswer::success, "",
             [this] {
                 const auto entry = testing::accountFileEntry(root(), "passwd", "barenewcomer");
                 return entry && entry->size() == 7 && std::stol((*entry)[2]) >= 1000 &&
                        std::stol((*entry)[2]) <= 60000 &&
                        (*entry)[4].rfind("Bare Newcomer", 0) == 0 &&
                        fs::is_directory(root() / "home/barenewcomer") &&
                        !administrator("barenewcomer") &&
                        passwordIs("barenewcomer", kBareNewcomerPassword);
             },
             "the account script makes a standard account with a home folder and the password"},
            {"RunScript", "B-SCRIPT", false, "<Script>touch '" + ranFile + "'</Script>", "",
             BareAnswer::success, "", [ranFile] { return fs::exists(ranFile); },
             "the script runs as root through the helper"},
            {"MACOS_INSTALL_DMG", "B-DMG", false,
             "<AppName>Bare.dmg</AppName><S3Url>" + base64Encode(server + "/files/bare.dmg") +
                 "</S3Url>",
             "", BareAnswer::failure, "InstallDmg.sh", none, "no disk-image install script"},
            {"INSTALL_APPS_URL", "B-PKG", false,
             "<AppType>PKG</AppType><AppName>Editor</AppName><AppURL>" +
                 base64Encode(server + "/files/editor.pkg") + "</AppURL>",
             "", BareAnswer::failure, "InstallPKG.sh", none, "no package install script"},
            {"INSTALL_APPS_URL", "B-UPDATE", false,
             "<AppType>PKG</AppType><AppName>vornagent</AppName><AppURL>" +
                 base64Encode(server + "/files/vornagent.pkg") + "</AppURL>",
             "", BareAnswer::failure, "InstallPKG.sh", none,
             "an agent update is a package too: one failure, never an early success"},
            {"CORVANE_AGENT_LOGS", "B-LOGS", false, "<S3Path>https://s3.example/logs</S3Path>", "",
             BareAnswer::success, "",
             [this] { return !agent_.server().requests("/upload/bare-logs.zip").empty(); },
             "the logs are zipped and uploaded where the server says"},
            {"MACOS_BRANDING", "B-WALLPAPER", false,
             "<ImgName>bare.png</ImgName><S3Url>" + base64Encode(server + "/files/bare.png") +
                 "</S3Url>",
             "", BareAnswer::success, "",
             [data] { return fs::exists(data / "wallpapers/bare.png"); },
             "the wallpaper is downloaded into the data folder"},
            {"MACOS_BRANDING", "B-BANNER", false,
             "<PolicyBannerText>" + base64Encode(std::string("Authorised use only")) +
                 "</PolicyBannerText>",
             "", BareAnswer::success, "",
             [this] {
                 return testing::readAll(root() / "etc/issue.net").find("Authorised use only") !=
                            std::string::npos &&
                        testing::compileDebianGreeter(root()).status == 0 &&
                        testing::readDebianGreeter(root(), "banner-message-text") ==
                            "'Authorised use only'\n";
             },
             "the banner script sets the text for Debian's login screen and remote logins"},
            {"macOS User Modify", "B-USER-TYPE", false,
             "<UserNames>baretype</UserNames><ChangeUserType>Standard to Administrator"
             "</ChangeUserType>",
             "", BareAnswer::success, "", [this] { return administrator("baretype"); },
             "the account script puts the account into the administrators' group"},
            {"Uninstall App", "B-UNINSTALL", false, "",
             "<SubJobList><SubJobXmlData><JobID>B-UNINSTALL-1</JobID><JobQueueID>Q-B-UNINSTALL-1"
             "</JobQueueID><JobXmlData><Job><Name>Editor</Name><BundleId>com.editor</BundleId>"
             "</Job></JobXmlData></SubJobXmlData></SubJobList>",
             BareAnswer::failure, "partially", none,
             "its one removal fails (that answer names the missing script), so the job does"},
            {"MACOS_CHANGE_PASSWORD_ACCOUNT", "B-PASSWORD", false,
             std::string("<FullName>barepw</FullName><Password>") + kBareOldPassword +
                 "</Password><NewPassword>" + kBareNewPassword + "</NewPassword>",
             "", BareAnswer::success, "",
             [this] {
                 return passwordIs("barepw", kBareNewPassword) &&
                        !passwordIs("barepw", kBareOldPassword);
             },
             "the password script checks the old password and sets the new one"},
            {"Sleep", "B-SLEEP", false,
             "<SleepAfter>0</SleepAfter><ImmediateSleep>true</ImmediateSleep>", "",
             BareAnswer::success, "", [this] { return loginAsked("Suspend"); },
             "the device-events script asks logind (the test's own) to suspend"},
            {"Shut Down", "B-SHUTDOWN", false,
             "<ShutDownAfter>0</ShutDownAfter><ImmediateShutDown>true</ImmediateShutDown>", "",
             BareAnswer::success, "", [this] { return loginAsked("PowerOff"); },
             "the device-events script asks logind (the test's own) to power off"},
            {"Reset", "B-RESTART", false,
             "<RebootAfter>0</RebootAfter><ImmediateReboot>true</ImmediateReboot>", "",
             BareAnswer::success, "", [this] { return loginAsked("Reboot"); },
             "the device-events script asks logind (the test's own) to reboot"},
            {"TextMessage", "B-MESSAGE", false,
             "<Name>n</Name><Subject>Bare news</Subject><Body>Hello</Body>", "",
             BareAnswer::success, "", [this] { return logged("added new message: "); },
             "the mailbox stores the message"},
            // "YmFyZWppdA==" is "barejit" in Base64.
            {"ScheduleJit", "B-JIT", false,
             "<JitId>jit-bare</JitId><UserName>YmFyZWppdA==</UserName><DurationInMinutes>60"
             "</DurationInMinutes><From>" +
                 testing::utcNowText() + "</From><Reason>bare</Reason>",
             "", BareAnswer::success, "", [this] { return administrator("barejit"); },
             "the account script raises the account for the request's hour"},
            {"JitResponse", "B-JIT-ANSWER", false,
             "<JitId>jit-unknown</JitId><Status>DENIED</Status>", "", BareAnswer::success, "",
             [this] { return logged("JIT Request Denied"); }, "the user is told of the denial"},
            {"Attributes", "B-ATTRIBUTES", false, "", "", BareAnswer::none, "",
             [this] { return requested("GetCustomAttributes"); },
             "answered by nobody: fetching the custom properties is its outcome"},
            {"Delay", "B-DELAY", false, "<DelayInterval>1</DelayInterval>", "", BareAnswer::success,
             "", none, "waiting needs nothing from macOS"},
            {"OVERRIDE_USERCONFIGURED_FILEVAULTKEY", "B-FILEVAULT", false,
             "<OverrideMethod>AdminCreds</OverrideMethod><AccountUsername>admin</AccountUsername>"
             "<AccountPassword>bare passphrase</AccountPassword>",
             "<JobKind>K</JobKind>", BareAnswer::failure,
             "the root file system is not on a LUKS volume", none,
             "the throw-away root has no encrypted root file system, so no recovery key changes"},
            {"EnableUser", "B-ENABLE", false,
             "<UserID>Shown Person</UserID><IsDynamic>false</IsDynamic>", "", BareAnswer::success,
             "",
             [this] {
                 return attribute("bareshown", kIdentityMark) == "1" && !hiddenAtLogin("bareshown");
             },
             "the identity provider's account is marked active and shown on the login screen"},
            // Deleting an identity provider's account only deactivates and hides it.
            {"DeleteUser", "B-DELETE", false,
             "<UserID>Hidden Person</UserID><IsDynamic>false</IsDynamic>", "", BareAnswer::success,
             "",
             [this] {
                 return attribute("barehidden", kIdentityMark) == "0" &&
                        hiddenAtLogin("barehidden") &&
                        testing::accountFileEntry(root(), "passwd", "barehidden").has_value();
             },
             "the identity provider's account is marked inactive and hidden from the login screen"},
            {"DisableUser", "B-DISABLE", false,
             "<UserID>Bare Person</UserID><IsDynamic>false</IsDynamic>", "", BareAnswer::failure,
             "not supported", none, "runs at once, but no dispatcher takes it"},
            {"AllowedUsers", "B-ALLOWED", false,
             "<UserID>alice, bob</UserID><IsDynamic>false</IsDynamic>", "", BareAnswer::failure,
             "the list is not enforced on this machine",
             [this, data] {
                 return logged("[USERS] Profile data saved to") &&
                        fs::exists(data / "Glimt/GlimtLogin.vornprofile");
             },
             "the login plug-in's profile takes the list, but no plug-in reads it here"},
            {"BREW_INSTALL", "B-BREW-IN", false, "<Token>firefox</Token><AppGuid>G1</AppGuid>", "",
             BareAnswer::failure, "Homebrew not found", none, "no Homebrew on Linux"},
            {"BREW_UPDATE", "B-BREW-UP", false, "<Token>firefox</Token><AppGuid>G2</AppGuid>", "",
             BareAnswer::failure, "Homebrew not found", none, "no Homebrew on Linux"},
            {"BREW_UNINSTALL", "B-BREW-RM", false, "<Token>firefox</Token><AppGuid>G3</AppGuid>",
             "", BareAnswer::failure, "Homebrew not found", none, "no Homebrew on Linux"},
            {"CORVANE_LAPS", "B-LAPS", false,
             std::string(
                 "<Name>bare policy</Name><LapsEnable>True</LapsEnable><CreateAccountIfNotPresent>"
                 "True</CreateAccountIfNotPresent><PasswordLength>16</PasswordLength>"
                 "<RotationFrequency>1</RotationFrequency><FrequencyPeriod>Days</FrequencyPeriod>"
                 "<UserJSON><array><dict><Username>barelaps</Username><Password>") +
                 kBareManagedPassword + "</Password></dict></array></UserJSON>",
             "", BareAnswer::success, "",
             [this] {
                 return administrator("barelaps") && passwordIs("barelaps", kBareManagedPassword);
             },
             "the account script makes the managed administrator with the policy's password"},
            // The composite kinds are split into stored sub-jobs that run and answer as jobs of
            // their own; the composite itself has its receipt confirmation only.
            {"Composite", "B-COMPOSITE", false, "",
             "<SubJobList><SubJobXmlData><JobID>B-COMPOSITE-1</JobID><JobQueueID>Q-B-COMPOSITE-1"
             "</JobQueueID><JobXmlData><Job><Type>RunScript</Type><Script>touch '" +
                 subJobRanFile + "'</Script></Job></JobXmlData></SubJobXmlData></SubJobList>",
             BareAnswer::none, "",
             [this, subJobRanFile] {
                 return fs::exists(subJobRanFile) && subJobAnsweredOnce("B-COMPOSITE-1", true);
             },
             "answered by its sub-job, a script that runs as root and succeeds"},
            {"Multi Install", "B-MULTI", false, "",
             "<SubJobList><SubJobXmlData><JobID>B-MULTI-1</JobID><JobQueueID>Q-B-MULTI-1"
             "</JobQueueID><JobKind>K</JobKind><JobXmlData><Job><Name>bare</Name><Type>Install"
             "</Type><SubJobType>File Transfer</SubJobType><FileName>bare-file</FileName>"
             "<FileExtension>txt</FileExtension><LocalPath>" +
                 server +
                 "/files/bare-file</LocalPath><DevicePath>/Library/Application Support/"
                 "CorvaneVornMac/Files</DevicePath></Job></JobXmlData></SubJobXmlData>"
                 "</SubJobList>",
             BareAnswer::none, "",
             [this, data] {
                 return testing::readAll(data / "Files/bare-file.txt") == "bare file" &&
                        subJobAnsweredOnce("B-MULTI-1", true);
             },
             "answered by its sub-job, a file placed as root, once, not again as its own parent"},
            {"Install", "B-INSTALL", false, "",
             "<SubJobList><SubJobXmlData><JobID>B-INSTALL-1</JobID><JobQueueID>Q-B-INSTALL-1"
             "</JobQueueID><JobXmlData><Job><Type>INSTALL_APPS_URL</Type><AppType>PKG</AppType>"
             "<AppName>Tool</AppName><AppURL>" +
                 base64Encode(server + "/files/tool.pkg") +
                 "</AppURL></Job></JobXmlData></SubJobXmlData></SubJobList>",
             BareAnswer::none, "",
             [this] { return subJobAnsweredOnce("B-INSTALL-1", false, "InstallPKG.sh"); },
             "answered by its sub-job, a package install that fails for want of its script"},
            {"NoSuchKind", "B-UNKNOWN", false, "", "", BareAnswer::failure, "not supported", none,
             "a kind this agent does not know"},
            // Other account jobs run meanwhile: only the accounts none of them changes, and the
            // system's, are looked at.
            {"MACOS_USERS_VORN", "BD-USERS", true, "", "", BareAnswer::success, "",
             [this] {
                 auto listed = usersListed("BD-USERS");
                 return listed["bare"] == "Standard" && listed["bareadmin"] == "Administrator" &&
                        !listed.contains("root") && !listed.contains("daemon") &&
                        !listed.contains("nobody");
             },
             "the users script lists the ordinary accounts with their administrator flags"},
            {"MACOS_MULTI_USERS_MODIFY", "BD-USERS-TYPE", true,
             "<ModifyUsers>[{\"username\":\"baremulti\",\"changedtype\":\"Administrator\"}]"
             "</ModifyUsers>",
             "", BareAnswer::success, "",
             [this] {
                 return administrator("baremulti") &&
                        usersListed("BD-USERS-TYPE")["baremulti"] == "Administrator";
             },
             "the account script raises the account and the answer lists it as it now is"},
            {"CHANGEPASSWORD", "BD-PASSWORD", true,
             std::string("<UserName>barepwd</UserName><Password>") + kBareDynamicOldPassword +
                 "</Password><NewPassword>" + kBareDynamicNewPassword +
                 "</NewPassword><PasswordHint>bare hint</PasswordHint>",
             "", BareAnswer::success, "",
             [this] {
                 return passwordIs("barepwd", kBareDynamicNewPassword) &&
                        !passwordIs("barepwd", kBareDynamicOldPassword) &&
                        attribute("barepwd", "dsAttrTypeNative:hint") == "bare hint";
             },
             "the password script checks the old password and sets the new one; the helper keeps "
             "the hint"},
            {"SLEEP", "BD-SLEEP", true, "", "", BareAnswer::success, "",
             [this] { return loginAsked("Suspend", 2); },
             "the device-events script asks logind (the test's own) to suspend"},
            {"TEXT_MESSAGE", "BD-MESSAGE", true, "<Subject>Bare flash</Subject><Body>Hi</Body>", "",
             BareAnswer::success, "", [this] { return logged("added new message: "); },
             "the mailbox stores the message"},
            {"ROTATE_PASSWORD_LAPSACCOUNT", "BD-LAPS-ROTATE", true, "<Payload>WzFd</Payload>", "",
             BareAnswer::failure, "No valid IDs", none, "no managed account has that ID"},
            {"GET_LAPS_ACCOUNTS", "BD-LAPS-LIST", true, "", "", BareAnswer::success, "", none,
             "the managed-account store is the agent's own"},
            {"MACOS_MANAGE_SECURE_TOKEN", "BD-TOKEN", true,
             std::string("<Action>Enable</Action><UserName>bare</UserName><Password>") +
                 kBareTokenPassword + "</Password><AdminUserName>bareadmin</AdminUserName>" +
                 "<AdminPassword>" + kBareAdminPassword + "</AdminPassword>",
             "", BareAnswer::failure, "Linux has no secure token", none,
             "Linux accounts have no secure token"},
        };
    }
};

// One agent takes every kind at once; each row then holds exactly one answer whose flag matches
// what happened here, or, for the kind that is answered by nobody, its effect and no answer.
TEST_F(BareMachineJobsTest, EveryJobKindIsAnsweredOnceWithWhatHappened) {
    const auto table = rows();
    agent_.server().enqueueReply(testing::FakeManagementServer::kVornServicePath, "CreateLogZip",
                                 testing::FakeManagementServer::Reply::with(
                                     200, agent_.server().serverPath() + "/upload/bare-logs.zip"));
    for (const char* file :
         {"/files/bare.dmg", "/files/editor.pkg", "/files/vornagent.pkg", "/files/bare.png"}) {
        agent_.server().enqueueReply(file,
                                     testing::FakeManagementServer::Reply::with(200, "bare bytes"));
    }
    // The file of the "Multi Install" row: its size is asked first, then it is fetched.
    for (int request = 0; request < 2; ++request) {
        agent_.server().enqueueReply("/files/bare-file",
                                     testing::FakeManagementServer::Reply::with(200, "bare file"));
    }
    agent_.server().enqueueReply("/files/tool.pkg",
                                 testing::FakeManagementServer::Reply::with(200, "bare bytes"));
    ASSERT_TRUE(logind_.ready());
    for (const auto& row : table) {
        agent_.queueNextJob(bareJobReply(row));
    }
    enrollAndStart(&logind_);

    const auto settled = [&] {
        for (const auto& row : table) {
            const bool heard = !answersTo(row).empty();
            if (row.answer == BareAnswer::none ? !row.effect() : !heard) {
                return false;
            }
        }
        return true;
    };
    const bool allHeard = testing::waitFor(settled, 240s);
    // A second answer would go out on a later tick of the acknowledgement queue.
    std::this_thread::sleep_for(jobs::kAckManagerTick + 5s);

    for (const auto& row : table) {
        SCOPED_TRACE(row.kind + " (" + row.id + "): " + bareAnswerName(row.answer) + ", " +
                     row.why);
        const auto heard = answersTo(row);
        if (row.answer == BareAnswer::none) {
            EXPECT_TRUE(heard.empty());
            EXPECT_TRUE(row.effect());
            continue;
        }
        EXPECT_EQ(heard.size(), 1U) << (heard.empty() ? "" : heard.front().text);
        if (heard.empty()) {
            continue;
        }
        EXPECT_EQ(heard.front().success, row.answer == BareAnswer::success) << heard.front().text;
        if (row.answer == BareAnswer::failure) {
            EXPECT_NE(heard.front().text.find(row.names), std::string::npos) << heard.front().text;
        } else if (row.effect) {
            EXPECT_TRUE(row.effect());
        }
    }
    EXPECT_TRUE(allHeard) << agent_.agentOutput() << agent_.logText();

    // No password of the table reaches a log.
    const std::string shown = agent_.shownText();
    for (const char* secret : {kBareAdminPassword, kBareNewcomerPassword, kBareOldPassword,
                               kBareNewPassword, kBareDynamicOldPassword, kBareDynamicNewPassword,
                               kBareManagedPassword, kBareTokenPassword}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    }
}

// A shut-down or restart ends the agent and a sleep suspends it: the server must have each job's
// answer before logind is asked, or it would hear of it only after the next boot or wake-up.
class BarePowerActionsTest : public BareMachineExecutableTest {
  protected:
    // When the server received the answer to the job `id` (a dynamic one's by its DJobID).
    std::optional<std::chrono::system_clock::time_point> answeredAt(const std::string& id,
                                                                    bool dynamic) {
        for (const auto& request :
             agent_.server().requests(testing::FakeManagementServer::kDeviceServicesPath)) {
            pugi::xml_document document;
            document.load_string(request.plainBody.c_str());
            const auto body = document.child("Request");
            const bool answers = dynamic
                                     ? std::string(body.child_value("MsgType")) == "DynamicJob" &&
                                           body.child_value("DJobID") == id
                                     : body.child_value("JobID") == id && body.child("Success");
            if (answers) {
                return request.receivedAt;
            }
        }
        return std::nullopt;
    }
    // When logind got each call of `method`, earliest first.
    std::vector<std::chrono::system_clock::time_point> asked(const std::string& method) const {
        std::vector<std::chrono::system_clock::time_point> times;
        for (const auto& call : logind_.timedCalls()) {
            if (call.method == method) {
                times.push_back(call.at);
            }
        }
        return times;
    }

    testing::LogindStandIn logind_;
};

TEST_F(BarePowerActionsTest, TheServerHasEachAnswerBeforeLogindIsAsked) {
    ASSERT_TRUE(logind_.ready());
    struct Action {
        JobKindRow job;
        const char* method;
    };
    const Action actions[] = {
        {{"Sleep", "P-SLEEP", false,
          "<SleepAfter>0</SleepAfter><ImmediateSleep>true</ImmediateSleep>", "",
          BareAnswer::success, "", nullptr, ""},
         "Suspend"},
        {{"Shut Down", "P-SHUTDOWN", false,
          "<ShutDownAfter>0</ShutDownAfter><ImmediateShutDown>true</ImmediateShutDown>", "",
          BareAnswer::success, "", nullptr, ""},
         "PowerOff"},
        {{"Reset", "P-RESTART", false,
          "<RebootAfter>0</RebootAfter><ImmediateReboot>true</ImmediateReboot>", "",
          BareAnswer::success, "", nullptr, ""},
         "Reboot"},
        {{"SLEEP", "PD-SLEEP", true, "", "", BareAnswer::success, "", nullptr, ""}, "Suspend"},
    };
    for (const auto& action : actions) {
        agent_.queueNextJob(bareJobReply(action.job));
    }
    enrollAndStart(&logind_);
    const auto allAsked = [&] {
        return asked("Suspend").size() == 2 && asked("PowerOff").size() == 1 &&
               asked("Reboot").size() == 1;
    };
    ASSERT_TRUE(testing::waitFor(allAsked, 180s))
        << ::testing::PrintToString(logind_.calls()) << agent_.agentOutput() << agent_.logText();

    // logind logs to the millisecond; the server's times are taken down to the same.
    const auto toMilliseconds = [](std::chrono::system_clock::time_point at) {
        return std::chrono::floor<std::chrono::milliseconds>(at);
    };
    std::map<std::string, std::vector<std::chrono::system_clock::time_point>> answers;
    for (const auto& action : actions) {
        SCOPED_TRACE(action.job.id);
        const auto at = answeredAt(action.job.id, action.job.dynamic);
        ASSERT_TRUE(at.has_value());
        answers[action.method].push_back(toMilliseconds(*at));
    }
    // Each call of a method has an answer of its own before it: the k-th answer, earliest first,
    // came before the k-th call.
    for (auto& [method, times] : answers) {
        SCOPED_TRACE(method);
        std::sort(times.begin(), times.end());
        const auto calls = asked(method);
        ASSERT_EQ(calls.size(), times.size());
        for (std::size_t k = 0; k < calls.size(); ++k) {
            EXPECT_LE(times[k], calls[k]) << "answer " << k;
        }
    }
}

// Identity-provider accounts with their marks on a machine whose service account is gone (its
// password with it): a mark cannot be written, so the login screen is left as it was too.
TEST_F(BareMachineJobsTest, IdentityJobsWithoutTheServiceAccountChangeNothing) {
    fs::remove(root() / "Library/Keychains/System.keychain");
    const std::vector<JobKindRow> table = {
        {"EnableUser", "N-ENABLE", false,
         "<UserID>Shown Person</UserID><IsDynamic>false</IsDynamic>", "", BareAnswer::failure,
         "Unable to get service account password.",
         [this] {
             return attribute("bareshown", kIdentityMark) == "0" && hiddenAtLogin("bareshown");
         },
         "the inactive, hidden account stays both"},
        {"DeleteUser", "N-DELETE", false,
         "<UserID>Hidden Person</UserID><IsDynamic>false</IsDynamic>", "", BareAnswer::failure,
         "Unable to get service account password.",
         [this] {
             return attribute("barehidden", kIdentityMark) == "1" && !hiddenAtLogin("barehidden");
         },
         "the active, shown account stays both"},
    };
    ASSERT_TRUE(logind_.ready());
    for (const auto& row : table) {
        agent_.queueNextJob(bareJobReply(row));
    }
    enrollAndStart(&logind_);
    EXPECT_TRUE(testing::waitFor(
        [&] {
            return std::all_of(table.begin(), table.end(),
                               [&](const auto& row) { return !answersTo(row).empty(); });
        },
        120s))
        << agent_.logText();
    for (const auto& row : table) {
        SCOPED_TRACE(row.kind + ": " + row.why);
        const auto heard = answersTo(row);
        ASSERT_EQ(heard.size(), 1U);
        EXPECT_FALSE(heard.front().success);
        EXPECT_NE(heard.front().text.find(row.names), std::string::npos) << heard.front().text;
        EXPECT_TRUE(row.effect());
    }
}

// Changes the agent owes an account after it was stopped or a step failed, on the bare machine:
// the installed scripts stand behind wrappers that the test steers through files.
class BareMachineOwedChangesTest : public BareMachineExecutableTest {
  protected:
    fs::path script(const std::string& name) {
        return agent_.root().dataFolder() / "components/launchhd" / name;
    }
    // Puts `body` in the place of the installed script `name`, which stays beside it as
    // "NAME.real" for the wrapper to run.
    void wrapScript(const std::string& name, const std::string& body) {
        fs::rename(script(name), script(name + ".real"));
        std::ofstream(script(name))
            << "#!/bin/sh\nreal='" << script(name + ".real").string() << "'\n"
            << body;
        fs::permissions(script(name), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    }
    // Ends the agent outright, as a crash or a power loss does.
    void killAgent() {
        ASSERT_EQ(kill(agent_.agentPid(), SIGKILL), 0);
        ASSERT_TRUE(agent_.waitForAgentEnd(30s).has_value());
    }
    bool administrator(const std::string& name) {
        return testing::groupHolds(root(), "sudo", name);
    }
};

// A just-in-time session whose lowering fails at unenrolment, which then deletes the service
// account (its userdel rewrites the group file): the next start lowers the account it owes.
TEST_F(BareMachineOwedChangesTest, AnOwedLoweringOutlivesTheServiceAccountsDeletion) {
    const std::string serviceAccount = "_corvaneserviceaccount";
    testing::writeAccountFiles(
        root(), {{"bareowed", 41020, "Bare Owed", "", false},
                 {serviceAccount, 499, "Corvane Service Account", kBareServicePassword, true}});
    // The scripts know the service account by its name and exactly the comment its creation gives.
    ASSERT_EQ(std::system(("usermod --prefix '" + root().string() +
                           "' -c 'Corvane Service Account' " + serviceAccount)
                              .c_str()),
              0);
    ASSERT_TRUE(testing::storeReadyServiceAccount(root(), kBareServicePassword));
    // "YmFyZW93ZWQ=" is "bareowed" in Base64.
    agent_.queueNextJob(
        "<Response><JobID>O-JIT</JobID><JobQueueID>Q-O-JIT</JobQueueID><JobXmlData><Job><Type>"
        "ScheduleJit</Type><JitId>jit-owed</JitId><UserName>YmFyZW93ZWQ=</UserName>"
        "<DurationInMinutes>60</DurationInMinutes><From>" +
        testing::utcNowText() + "</From><Reason>owed</Reason></Job></JobXmlData></Response>");
    enroll();
    const fs::path refuse = root() / "refuse-lowering";
    wrapScript("UserTypeChange.sh",
               "if [ \"${1:-}\" = -s ] && [ -e '" + refuse.string() +
                   "' ]; then\n    echo 'lowering refused' >&2\n    exit 1\nfi\n"
                   "exec \"$real\" \"$@\"\n");
    ASSERT_TRUE(agent_.startAgent());
    // The grant is over once the server has its answer (sent on the acknowledgement queue's
    // 30-second tick); a job still running would run again after the restart.
    ASSERT_TRUE(testing::waitFor([&] { return agent_.jobAck("O-JIT").has_value(); }, 120s))
        << agent_.logText();
    EXPECT_EQ(testing::requestField(*agent_.jobAck("O-JIT"), "Success"), "true");
    ASSERT_TRUE(administrator("bareowed"));

    std::ofstream(refuse) << "refused\n";
    ASSERT_EQ(agent_.runProgram({"--remove-profile", "com.brimlow.marrowbyios"}), 0)
        << testing::readAll(root() / "program.out");
    // userdel writes the password file before the group file: the deletion is over once both
    // have lost the account.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return agent_.logged("Error reverting users to standard for device unenrollment") &&
                   !testing::accountFileEntry(root(), "passwd", serviceAccount) &&
                   !administrator(serviceAccount);
        },
        120s))
        << agent_.logText();
    EXPECT_TRUE(administrator("bareowed"));

    fs::remove(refuse);
    killAgent();
    ASSERT_TRUE(agent_.startAgent());
    EXPECT_TRUE(testing::waitFor([&] { return !administrator("bareowed"); }, 120s))
        << agent_.logText();
    EXPECT_TRUE(testing::accountFileEntry(root(), "passwd", "bareowed").has_value());
}

}  // namespace
}  // namespace corvane
