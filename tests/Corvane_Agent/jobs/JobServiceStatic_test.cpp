#include <gtest/gtest.h>

#include <chrono>

#include "tests/Corvane_Agent/jobs/JobServiceTestSupport.h"

namespace corvane::testing {
namespace {

using Calls = std::vector<RecordedCall>;

const RecordedCall kAckSuccess{"ack", {"Q1", "J1", "true", "<none>", "{}"}};
constexpr const char* kFolder = "/Library/Application Support/CorvaneVornMac/components/launchhd/";

class StaticDispatchTest : public JobServiceFixture {};

// ---- checks before the dispatch ----

TEST_F(StaticDispatchTest, DocumentsFailingTheChecksAreDroppedOrAnsweredAsFailures) {
    struct Case {
        const char* name;
        std::string document;
        Calls expected;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"no JobQueueID",
         "<Response><JobID>J1</JobID><JobXmlData><Job><Type>Attributes</Type></Job></JobXmlData>"
         "</Response>",
         {},
         "JobID or JobQueueID is missing in response."},
        {"no JobID",
         "<Response><JobQueueID>Q1</JobQueueID></Response>",
         {},
         "JobID or JobQueueID is missing in response."},
        // Text that is not UTF-8 cannot become JSON: no JobModel.
        {"Response not a JobModel",
         "<Response><JobID>J1</JobID><JobQueueID>Q1</JobQueueID><Note>\xff</Note></Response>",
         {},
         "Job received incomplete"},
        {"no job element",
         "<Response><JobID>J1</JobID><JobQueueID>Q1</JobQueueID></Response>",
         {{"ack", {"Q1", "J1", "false", "Job xml not found", "{}"}}},
         "Job received incomplete"},
        {"no type",
         jobDocument("<Name>x</Name>"),
         {{"ack", {"Q1", "J1", "false", "Job xml type missing", "{}"}}},
         "JobType is missing in Response>JobXmlData>Job>Type."},
        {"DisableUser",
         jobDocument("<Type>DisableUser</Type>"),
         {{"ack", {"Q1", "J1", "false", "Job is not supported by Corvane Agent 4.2.1", "{}"}}},
         "jobtype == DisableUser so no case matched"},
        {"lower-case runscript",
         jobDocument("<Type>runscript</Type>", "<JobKind>K9</JobKind>"),
         {{"ack",
           {"Q1", "J1", "false", "Job is not supported by Corvane Agent 4.2.1", "{jobKind=K9}"}}},
         "jobtype == runscript so no case matched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.log->clear();
        dispatch(c.document);
        EXPECT_EQ(calls(), c.expected);
        EXPECT_TRUE(logs->contains(c.logLine));
    }
}

TEST_F(StaticDispatchTest, UnknownTypeWithoutReadableVersionIsAnsweredWithoutIt) {
    version.reset();
    dispatch(jobDocument("<Type>Composite</Type>"));
    EXPECT_EQ(
        calls(),
        (Calls{{"ack", {"Q1", "J1", "false", "Job is not supported by Corvane Agent", "{}"}}}));
}

// ---- every type reaches its handler with the values it needs ----

struct TypeCase {
    const char* name;
    std::string job;    // children of the job element
    std::string extra;  // further children of Response
    Calls expected;
    std::vector<std::string> required;  // element names; removing one silences the job
};

std::string subJob(const std::string& id, const std::string& job) {
    return "<SubJobXmlData><JobID>" + id + "</JobID><JobQueueID>Q" + id +
           "</JobQueueID><JobXmlData><Job>" + job + "</Job></JobXmlData></SubJobXmlData>";
}

std::vector<TypeCase> typeCases() {
    const std::string fileJob =
        "<Name>n</Name><Type>FT</Type><SubJobType>File Transfer</SubJobType><FileName>report"
        "</FileName><FileExtension>pdf</FileExtension><LocalPath>https://x/y</LocalPath>"
        "<DevicePath>/tmp</DevicePath>";
    return {
        {"settings",
         "<Type>MacOS Vorn Settings</Type><Password>pw</Password><isPasswordEnabled>True"
         "</isPasswordEnabled><isEnabledForVornTaskBar>True</isEnabledForVornTaskBar>"
         "<UnAttendedRemoteSupport>prompt</UnAttendedRemoteSupport>",
         "",
         {{"directAck", {"Q1", "J1", "true", "<none>", "{}"}},
          {"removeJobRow", {"Q1", "J1"}},
          {"RemoteService::setRemoteSupportOption", {"2"}}},
         {"isPasswordEnabled", "isEnabledForVornTaskBar", "UnAttendedRemoteSupport"}},
        {"user creation",
         "<Type>macOS User Creation</Type><AccountType>Admin</AccountType><FullName>alice"
         "</FullName><Password>pw</Password>",
         "",
         {{"UserHandler::macOSUserCreation", {"Admin", "alice", "pw", "", "J1", "Q1"}}},
         {"AccountType", "FullName", "Password"}},
        {"run script",
         "<Type>RunScript</Type><Script>echo hi</Script>",
         "",
         {{"RunScriptJobs::runScript", {"echo hi", kFolder, "J1", "Q1"}}},
         {"Script"}},
        {"install dmg",
         "<Type>MACOS_INSTALL_DMG</Type>",
         "",
         {{"AppFileOldService::handleInstallAppJob",
           {"J1", "Q1", "Response", "MACOS_INSTALL_DMG"}}},
         {}},
        {"agent logs",
         "<Type>CORVANE_AGENT_LOGS</Type><S3Path>https://s3/bucket</S3Path>",
         "",
         {{"LogCollectionHandler::logCollection", {"https://s3/bucket", "J1", "Q1"}}},
         {"S3Path"}},
        {"branding",
         "<Type>MACOS_BRANDING</Type>",
         "",
         {{"BrandingHandler::handleBrandingjob", {"<document>", "J1", "Q1"}}},
         {}},
        {"user modify",
         "<Type>macOS User Modify</Type><UserNames>alice bob</UserNames><ChangeUserType>Change to "
         "Standard</ChangeUserType>",
         "",
         {{"UserManager::changeUserTypeRunScriptCommand", {"alice bob", ""}}},
         {"ChangeUserType"}},
        {"install url",
         "<Type>INSTALL_APPS_URL</Type>",
         "",
         {{"AppFileOldService::handleInstallAppJob", {"J1", "Q1", "Response", "INSTALL_APPS_URL"}}},
         {}},
        {"multi install split",
         "<Type>Multi Install</Type>",
         "<SubJobList>" + subJob("S1", fileJob) + subJob("S2", "<Type>MACOS_INSTALL_DMG</Type>") +
             "<SubJobXmlData><Other/></SubJobXmlData>" +
             subJob("S3", "<SubJobType>File Transfer</SubJobType>") + "</SubJobList>",
         // S3 is a file transfer without its file description: still passed on, undescribed.
         // Both kinds leave the job's one answer to the dispatcher.
         {{"FileTransferHandler::executeLeavingParent",
           {"J1", "Q1", "true", "S1/QS1/report", "S3/QS3/<none>"}},
          {"AppFileOldService::handleAppJobsLeavingParent", {"S2/QS2/MACOS_INSTALL_DMG"}}},
         {}},
        {"multi install of files only",
         "<Type>Multi Install</Type>",
         "<SubJobList>" + subJob("S1", fileJob) + "</SubJobList>",
         {{"FileTransferHandler::execute", {"J1", "Q1", "true", "S1/QS1/report"}}},
         {}},
        // Nothing to run still gets an answer, or the job would hold the queue.
        {"multi install of unreadable sub-jobs",
         "<Type>Multi Install</Type>",
         "<JobKind>K</JobKind><SubJobList><SubJobXmlData><Other/></SubJobXmlData>"
         "<SubJobXmlData><JobID>S1</JobID></SubJobXmlData></SubJobList>",
         {{"ack",
           {"Q1", "J1", "false", "No file transfer or application of this job could be read",
            "{jobKind=K}"}}},
         {}},
        {"install without sub-jobs",
         "<Type>Install</Type>",
         "",
         {{"AppFileOldService::handleAppJobs", {"0", "J1", "Q1", "J1/Q1/Install"}}},
         {}},
        {"uninstall",
         "<Type>Uninstall App</Type>",
         "<SubJobList>" + subJob("S1", "<Name>Foo</Name><BundleId>com.foo</BundleId>") +
             subJob("S2", "<Name>Bar</Name>") + "</SubJobList>",
         {{"AppFileOldService::handleUninstallAppJobs",
           {"J1", "Q1", "Uninstall App",
            "{appName=Foo,bundleId=com.foo,jobID=S1,jobQueueID=QS1}"}}},
         {}},
        {"password by administrator",
         "<Type>MACOS_CHANGE_PASSWORD_ACCOUNT</Type><ChangePasswordWith>Administrator"
         "</ChangePasswordWith><FullName>alice</FullName><Password>old</Password><NewPassword>new"
         "</NewPassword><AdminUserName>root</AdminUserName><AdminPassword>rpw</AdminPassword>"
         "<PasswordHint>h</PasswordHint>",
         "",
         {{"ChangeUserPassword::processPasswordChangeRequest",
           {"alice|<none>|new|h|Administrator|root|rpw|Q1|J1|<none>"}}},
         {"FullName", "NewPassword", "AdminUserName", "AdminPassword"}},
        {"password by service account",
         "<Type>MACOS_CHANGE_PASSWORD_ACCOUNT</Type><ChangePasswordWith>ServiceAccount"
         "</ChangePasswordWith><FullName>alice</FullName><NewPassword>new</NewPassword>"
         "<AdminUserName>root</AdminUserName>",
         "",
         {{"ChangeUserPassword::handlePasswordChangeWithServiceAccount",
           {"alice|<none>|new||<none>|<none>|<none>|Q1|J1|<none>"}}},
         {"FullName", "NewPassword"}},
        {"password by old password",
         "<Type>MACOS_CHANGE_PASSWORD_ACCOUNT</Type><FullName>alice</FullName><Password>old"
         "</Password><NewPassword>new</NewPassword><PasswordHint>h</PasswordHint>",
         "",
         {{"ChangeUserPassword::changePasswordUsingHelperTool",
           {"alice", "old", "new", "h", "Q1", "J1", ""}}},
         {"FullName", "Password", "NewPassword"}},
        {"sleep",
         "<Type>Sleep</Type><SleepAfter>5</SleepAfter><ImmediateSleep>true</ImmediateSleep>",
         "",
         {{"DeviceEventsHandler::handleEvent", {"5", "J1", "Q1", "sleep", "false"}}},
         {"SleepAfter", "ImmediateSleep"}},
        {"shut down",
         "<Type>Shut Down</Type><ShutDownAfter>6</ShutDownAfter><ImmediateShutDown>false"
         "</ImmediateShutDown>",
         "",
         {{"DeviceEventsHandler::handleEvent", {"6", "J1", "Q1", "shutdown", "false"}}},
         {"ShutDownAfter", "ImmediateShutDown"}},
        {"reset",
         "<Type>Reset</Type><RebootAfter>7</RebootAfter><ImmediateReboot>0</ImmediateReboot>",
         "",
         {{"DeviceEventsHandler::handleEvent", {"7", "J1", "Q1", "reboot", "false"}}},
         {"RebootAfter", "ImmediateReboot"}},
        {"text message",
         "<Type>TextMessage</Type><Name>n</Name><Subject>Hi</Subject><Body>B</Body><ForceOpen>TRUE"
         "</ForceOpen><NotificationRequest>False</NotificationRequest><Interval>30</Interval>",
         "",
         {{"MailboxHandler::handleMailboxMessageJob", {"Hi", "B", "false", "true", "false", "30"}},
          kAckSuccess},
         {"Name"}},
        {"schedule jit",
         "<Type>ScheduleJit</Type><JitId>jit-1</JitId><Status>ACTIVE</Status>",
         "",
         {{"JITHandler::invoke", {"jit-1", "ScheduleJit", "ACTIVE", "J1", "Q1"}}},
         {}},
        {"jit response",
         "<Type>JitResponse</Type><JitId>jit-2</JitId>",
         "",
         {{"JITHandler::invoke", {"jit-2", "JitResponse", "", "J1", "Q1"}}},
         {}},
        {"attributes",
         "<Type>Attributes</Type>",
         "",
         {{"CustomPropertiesHandler::getCustomProperties", {}}},
         {}},
        {"delay of zero",
         "<Type>Delay</Type><DelayInterval>0</DelayInterval>",
         "",
         {kAckSuccess},
         {"DelayInterval"}},
        {"filevault override",
         "<Type>OVERRIDE_USERCONFIGURED_FILEVAULTKEY</Type><OverrideMethod>m</OverrideMethod>"
         "<AccountUsername>u</AccountUsername><AccountPassword>p</AccountPassword>",
         "<JobKind>K</JobKind>",
         {{"FilevaultRecoveryKeyOverrideHandler::setFileVaultObject",
           {"m", "u", "p", "K", "J1", "Q1"}},
          {"FilevaultRecoveryKeyOverrideHandler::getStatus", {}}},
         {"OverrideMethod", "JobKind"}},
        {"enable user",
         "<Type>EnableUser</Type><UserID>u1</UserID><IsDynamic>false</IsDynamic>",
         "",
         {{"UserHandler::handleAllowedUsersAction", {"EnableUser", "u1"}}},
         {"UserID", "IsDynamic"}},
        {"delete user",
         "<Type>DeleteUser</Type><UserID>u2</UserID><IsDynamic>x</IsDynamic>",
         "",
         {{"UserHandler::handleAllowedUsersAction", {"DeleteUser", "u2"}}},
         {"UserID", "IsDynamic"}},
        {"allowed users",
         "<Type>AllowedUsers</Type><UserID>u3</UserID><IsDynamic>true</IsDynamic>",
         "",
         {{"UserHandler::handleAllowedUsersAction", {"AllowedUsers", "u3"}}},
         {"UserID", "IsDynamic"}},
        {"brew install",
         "<Type>BREW_INSTALL</Type><Token>tok</Token><AppGuid>g</AppGuid><RequestFrom>store"
         "</RequestFrom>",
         "<JobKind>K</JobKind>",
         {{"BrewHandler::handleBrewAction",
           {"BREW_INSTALL", "tok", "BREW_INSTALL/g/tok", "Q1", "J1",
            "{appGuid=g,jobKind=K,msgType=CorvaneAppStoreAck}"}}},
         {"Token", "AppGuid"}},
        {"brew update",
         "<Type>BREW_UPDATE</Type><Token>t2</Token><AppGuid>g2</AppGuid>",
         "",
         {{"BrewHandler::handleBrewAction",
           {"BREW_UPDATE", "t2", "BREW_UPDATE/g2/t2", "Q1", "J1",
            "{appGuid=g2,jobKind=,msgType=}"}}},
         {"Token", "AppGuid"}},
        {"brew uninstall",
         "<Type>BREW_UNINSTALL</Type><Token>t3</Token><AppGuid>g3</AppGuid>",
         "",
         {{"BrewHandler::handleBrewAction",
           {"BREW_UNINSTALL", "t3", "BREW_UNINSTALL/g3/t3", "Q1", "J1",
            "{appGuid=g3,jobKind=,msgType=}"}}},
         {"Token", "AppGuid"}},
        {"laps policy",
         "<Type>CORVANE_LAPS</Type><Name>pol</Name><LapsEnable>true</LapsEnable><UserJSON><array>"
         "<dict><Username>adm</Username><Password>x</Password></dict></array></UserJSON>",
         "",
         {{"GlimtData::getServiceAccountState", {}},
          {"LAPSHandler::applyLapsPolicy", {"pol", "true", "adm"}}},
         {}},
    };
}

void removeElement(pugi::xml_document& document, const std::string& name) {
    auto response = document.child("Response");
    auto job = response.child("JobXmlData").child("Job");
    if (job.child(name.c_str())) {
        job.remove_child(name.c_str());
    } else {
        ASSERT_TRUE(response.remove_child(name.c_str())) << name;
    }
}

TEST_F(StaticDispatchTest, EveryTypeReachesItsHandlerAndAMissingRequiredFieldSilencesIt) {
    for (const auto& c : typeCases()) {
        SCOPED_TRACE(c.name);
        fakes.log->clear();
        const auto text = jobDocument(c.job, c.extra);
        auto document = parse(text);
        service.processStaticJob(*document);
        auto expected = c.expected;
        for (auto& call : expected) {
            for (auto& arg : call.args) {
                if (arg == "<document>") {
                    arg = xmlText(*document);
                }
            }
        }
        EXPECT_EQ(calls(), expected);

        for (const auto& name : c.required) {
            SCOPED_TRACE("without " + name);
            fakes.log->clear();
            auto reduced = parse(text);
            removeElement(*reduced, name);
            service.processStaticJob(*reduced);
            EXPECT_EQ(calls(), Calls{});
        }
    }
}

// ---- the dispatcher's own work ----

TEST_F(StaticDispatchTest, RunScriptTakesAWholeTimeoutAndUnescapesAngleBrackets) {
    struct Case {
        const char* timeout;
        std::optional<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{{"10", "10"},
                                           {"-3", "-3"},
                                           {"abc", std::nullopt},
                                           {"1.5", std::nullopt},
                                           {"", std::nullopt}}) {
        SCOPED_TRACE(c.timeout);
        fakes.log->clear();
        dispatch(jobDocument("<Type>RunScript</Type><Timeout>" + std::string(c.timeout) +
                             "</Timeout><Script>if [ 1 &amp;lt; 2 ]; then echo &amp;gt;x; fi"
                             "</Script>"));
        Calls expected;
        if (c.expected) {
            expected.push_back({"RunScriptJobs::setTimeout", {*c.expected}});
        }
        expected.push_back(
            {"RunScriptJobs::runScript", {"if [ 1 < 2 ]; then echo >x; fi", kFolder, "J1", "Q1"}});
        EXPECT_EQ(calls(), expected);
    }
}

TEST_F(StaticDispatchTest, UserModifyChecksNamesAndPicksTheListByTheThirdWord) {
    struct Case {
        const char* names;
        const char* changeType;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"   ",
         "Change to Administrator",
         {{"ack", {"Q1", "J1", "false", "No userName recieved.", "{}"}}}},
        {" alice ",
         "Change to Administrator",
         {{"UserManager::changeUserTypeRunScriptCommand", {"", " alice "}}}},
        {"alice",
         "Change to administrator",
         {{"UserManager::changeUserTypeRunScriptCommand", {"alice", ""}}}},
        {"alice",
         "Administrator",
         {{"ack", {"Q1", "J1", "false", "Invalid ChangeUserType", "{}"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changeType);
        fakes.log->clear();
        dispatch(jobDocument(std::string("<Type>macOS User Modify</Type><UserNames>") + c.names +
                             "</UserNames><ChangeUserType>" + c.changeType + "</ChangeUserType>"));
        EXPECT_EQ(calls(), c.expected);
    }
    // The missing-names answer comes before ChangeUserType is even read.
    fakes.log->clear();
    dispatch(jobDocument("<Type>macOS User Modify</Type>"));
    EXPECT_EQ(calls(), (Calls{{"ack", {"Q1", "J1", "false", "No userName recieved.", "{}"}}}));
}

TEST_F(StaticDispatchTest, UserModifyCompletionAcknowledgesWithTheScriptOutcome) {
    const auto modify = jobDocument(
        "<Type>macOS User Modify</Type><UserNames>a</UserNames><ChangeUserType>x y z"
        "</ChangeUserType>");
    dispatch(modify);
    dispatch(modify);
    fakes.log->clear();
    fakes.userManagerCompletions->take()(std::nullopt);
    fakes.userManagerCompletions->take()(std::string("script failed"));
    EXPECT_EQ(calls(), (Calls{kAckSuccess, {"ack", {"Q1", "J1", "false", "script failed", "{}"}}}));
}

// A job holding file transfers and applications is answered once, after both kinds ended.
TEST_F(StaticDispatchTest, MixedMultiInstallIsAnsweredOnceWithBothOutcomes) {
    struct Case {
        const char* name;
        bool filesFirst;
        std::pair<bool, std::string> files;
        std::pair<bool, std::string> apps;
        RecordedCall expected;
    };
    const std::vector<Case> cases = {
        {"all done", true, {true, ""}, {true, ""}, {"ack", {"Q1", "J1", "true", "<none>", "{}"}}},
        {"a file failed",
         false,
         {false, "Download failed"},
         {true, ""},
         {"ack", {"Q1", "J1", "false", "Download failed", "{}"}}},
        {"an application failed",
         true,
         {true, ""},
         {false, "Not installed"},
         {"ack", {"Q1", "J1", "false", "Not installed", "{}"}}},
        {"both failed: the first to end names it",
         false,
         {false, "Download failed"},
         {false, "Not installed"},
         {"ack", {"Q1", "J1", "false", "Not installed", "{}"}}},
    };
    const std::string fileJob =
        "<SubJobType>File Transfer</SubJobType><FileName>f</FileName><FileExtension>txt"
        "</FileExtension><LocalPath>https://x/y</LocalPath><DevicePath>/tmp</DevicePath>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dispatch(jobDocument("<Type>Multi Install</Type>",
                             "<SubJobList>" + subJob("S1", fileJob) +
                                 subJob("S2", "<Type>MACOS_INSTALL_DMG</Type>") + "</SubJobList>"));
        auto files = fakes.fileTransferOutcomes->take();
        auto apps = fakes.appFileOldService->appJobsOutcomes.take();
        ASSERT_TRUE(files && apps);
        fakes.log->clear();
        if (c.filesFirst) {
            files(c.files.first, c.files.second);
        } else {
            apps(c.apps.first, c.apps.second);
        }
        EXPECT_TRUE(calls().empty());
        if (c.filesFirst) {
            apps(c.apps.first, c.apps.second);
        } else {
            files(c.files.first, c.files.second);
        }
        EXPECT_EQ(calls(), Calls{c.expected});
    }
}

// The account change is answered once its outcome is known, with the failure's text.
TEST_F(StaticDispatchTest, AllowedUsersJobsAreAnsweredWithTheOutcomeOfTheChange) {
    dispatch(jobDocument("<Type>EnableUser</Type><UserID>u1</UserID><IsDynamic>0</IsDynamic>"));
    dispatch(jobDocument("<Type>DeleteUser</Type><UserID>u2</UserID><IsDynamic>0</IsDynamic>"));
    EXPECT_EQ(calls().size(), 2U);  // the handler's calls, no answer yet
    fakes.log->clear();
    fakes.userHandler->completions.take()(std::nullopt);
    fakes.userHandler->completions.take()(std::string("No matching user record found."));
    EXPECT_EQ(calls(),
              (Calls{kAckSuccess,
                     {"ack", {"Q1", "J1", "false", "No matching user record found.", "{}"}}}));
}

TEST_F(StaticDispatchTest, DelayAcknowledgesOnTheClockWithoutBlocking) {
    dispatch(jobDocument("<Type>Delay</Type><DelayInterval>-5</DelayInterval>"));
    dispatch(jobDocument("<Type>Delay</Type><DelayInterval>abc</DelayInterval>"));
    dispatch(jobDocument("<Type>Delay</Type><DelayInterval>4294967296</DelayInterval>"));
    EXPECT_TRUE(calls().empty());

    dispatch(jobDocument("<Type>Delay</Type><DelayInterval>3600</DelayInterval>"));
    EXPECT_TRUE(calls().empty());  // returned at once, nothing sent yet
    clock.advance(std::chrono::seconds(3599));
    EXPECT_TRUE(calls().empty());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return calls().size() == 2; }));
    EXPECT_EQ(calls(), (Calls{{"hasJobRow", {"Q1", "J1"}}, kAckSuccess}));
}

TEST_F(StaticDispatchTest, DelayEndingAfterTheTimeOutSendsNothing) {
    acks.rowPresent = false;  // the job time-out acknowledged and removed the row
    dispatch(jobDocument("<Type>Delay</Type><DelayInterval>60</DelayInterval>"));
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(eventually([&] { return logs->contains("ended after its row was gone"); }));
    EXPECT_EQ(calls(), (Calls{{"hasJobRow", {"Q1", "J1"}}}));
}

TEST_F(StaticDispatchTest, BrewCompletionAcknowledgesWithFlagMessageAndParameters) {
    dispatch(jobDocument("<Type>BREW_UNINSTALL</Type><Token>t</Token><AppGuid>g</AppGuid>",
                         "<JobKind>K</JobKind>"));
    fakes.log->clear();
    fakes.brew->completions.take()(false, "brew failed", "t");
    EXPECT_EQ(
        calls(),
        (Calls{{"ack", {"Q1", "J1", "false", "brew failed", "{appGuid=g,jobKind=K,msgType=}"}}}));
    EXPECT_TRUE(logs->contains("Sending Job Ack for Brew uninstall Job t false"));
}

TEST_F(StaticDispatchTest, LapsCompletionBuildsTheAcknowledgementFromTheServiceState) {
    const auto job =
        jobDocument("<Type>CORVANE_LAPS</Type><Name>pol</Name>", "<JobKind>L</JobKind>");
    dispatch(job);
    fakes.log->clear();
    fakes.laps->completions.take()(true, "");
    EXPECT_EQ(
        calls(),
        (Calls{{"ack", {"Q1", "J1", "true", "LAPS job processed successfully", "{jobKind=L}"}},
               {"LAPSService::resetAckMessage", {}}}));

    dispatch(job);
    fakes.lapsService->setState(" collected", {"bob"}, {"eve"});
    fakes.log->clear();
    fakes.laps->completions.take()(true, "applied");
    EXPECT_EQ(calls(), (Calls{{"ack",
                               {"Q1", "J1", "false", "applied collected. incorrect bob. policy eve",
                                "{jobKind=L}"}},
                              {"LAPSService::resetAckMessage", {}}}));
    EXPECT_TRUE(logs->contains("Sending Job Ack for LAPS job pol true message: applied"));

    // The service account's password is refreshed from what the keychain holds.
    fakes.log->clear();
    fakes.glimtData->completions.take()(std::string("secret"));
    fakes.glimtData->completions.take()(std::nullopt);
    EXPECT_EQ(calls(), (Calls{{"GlimtData::setServiceAccountPassword", {"secret"}},
                              {"GlimtData::setServiceAccountPassword", {"<none>"}}}));
}

TEST_F(StaticDispatchTest, FilevaultOverrideBlanksCredentialsUnlessBothAreGiven) {
    dispatch(jobDocument(
        "<Type>OVERRIDE_USERCONFIGURED_FILEVAULTKEY</Type><OverrideMethod>m</OverrideMethod>"
        "<AccountUsername>u</AccountUsername>",
        "<JobKind>K</JobKind>"));
    fakes.filevaultOverride->completions.take()(true);
    EXPECT_EQ(calls(),
              (Calls{{"FilevaultRecoveryKeyOverrideHandler::setFileVaultObject",
                      {"m", "", "", "K", "J1", "Q1"}},
                     {"FilevaultRecoveryKeyOverrideHandler::getStatus", {}},
                     {"FilevaultRecoveryKeyOverrideHandler::startOverrideUnlessDone", {"true"}}}));
}

TEST_F(StaticDispatchTest, InvalidAllowedUsersJobIsLoggedWithoutItsSecrets) {
    dispatch(
        jobDocument("<Type>EnableUser</Type><UserID>u</UserID><AdminPassword>hunter2"
                    "</AdminPassword>"));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logs->contains("EnableUser/DeleteUser/AllowedUsers job is not valid xml: "));
    EXPECT_FALSE(logs->contains("hunter2"));
}

}  // namespace
}  // namespace corvane::testing
