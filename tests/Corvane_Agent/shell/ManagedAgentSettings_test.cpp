#include "Corvane_Agent/shell/ManagedAgentSettings.h"

#include <gtest/gtest.h>

#include <map>

#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/server/LongPollTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/Corvane_Agent/shell/ShellFakes.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using Calls = std::vector<std::string>;
using Prefs = std::map<std::string, std::optional<std::string>>;

class AgentSettingsTest : public testing::SettingsTest {
  protected:
    AgentSettingsTest() { installBundle(); }
    ~AgentSettingsTest() override { testing::pumpMainUntilIdle(); }

    void expectPrefs(const Prefs& expected, const std::string& name) {
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(preferences().string(key), value) << name << ": " << key;
        }
    }
    // The settings plist's entry, deciphered; none when absent.
    std::optional<std::string> mirrored(const std::string& key) const {
        const auto working = readWorking();
        if (!working || !working->contains(key)) {
            return std::nullopt;
        }
        return deciphered(working->at(key));
    }

    testing::ShellFakes fakes;
    testing::RecordingPollSwitch polling;
    NotificationCenter center;
    testing::PostedNotifications posted{center};
    ManagedAgentSettings settings{{polling, fakes, fakes, fakes, center, DispatchQueue::main()}};
};

TEST_F(AgentSettingsTest, VornConfigStepsEachRunOnTheirOwn) {
    const struct {
        const char* name;
        std::optional<std::string> storedRecoveryKey;
        PlistDictionary section;
        Prefs prefs;
        Calls calls;
        Calls posts;
    } cases[] = {
        {"name without group",
         std::nullopt,
         {{"DeviceName", "Mac-1"}, {"PersonalRecoveryKey", "RK-1"}},
         {{"DeviceName", std::nullopt},
          {"isRecoveryKeyVisible", "true"},
          {"RecoveryKeyValue", "RK-1"}},
         {},
         {}},
        {"no recovery key while one is stored",
         "RK-0",
         {},
         {{"isRecoveryKeyVisible", "false"}, {"RecoveryKeyValue", std::nullopt}},
         {},
         {}},
        {"name and group",
         std::nullopt,
         {{"DeviceName", "Mac-1"}, {"GroupPath", "Sales/EU"}},
         {{"DeviceName", "Mac-1"}, {"GroupName", "Sales/EU"}},
         {"setDeviceAndGroupName Mac-1,Sales/EU"},
         {"refresh", "changeDeviceNameInSettingTab"}},
        {"name of another type",
         std::nullopt,
         {{"DeviceName", 7}, {"GroupPath", "Sales"}},
         {{"DeviceName", std::nullopt}, {"GroupName", std::nullopt}},
         {},
         {}},
        {"just-in-time flag in lower case",
         std::nullopt,
         {{"EnableMACJIT", "true"}},
         {{"EnabledOnMiscSettingOnServer", "False"}},
         {},
         {"handleCorvaneJITTab"}},
        {"just-in-time flag",
         std::nullopt,
         {{"EnableMACJIT", "True"}},
         {{"EnabledOnMiscSettingOnServer", "True"}},
         {},
         {"handleCorvaneJITTab"}},
    };
    for (const auto& each : cases) {
        for (const char* key :
             {"DeviceName", "GroupName", "RecoveryKeyValue", "EnabledOnMiscSettingOnServer"}) {
            preferences().remove(key);
        }
        if (each.storedRecoveryKey) {
            preferences().set("RecoveryKeyValue", *each.storedRecoveryKey);
        }
        settings.applyVornConfig(each.section);
        testing::pumpMainUntilIdle();
        expectPrefs(each.prefs, each.name);
        EXPECT_EQ(fakes.take(), each.calls) << each.name;
        EXPECT_EQ(posted.take(), each.posts) << each.name;
        EXPECT_TRUE(polling.calls.empty()) << each.name;
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO, "DeviceName or GroupPath not found in VORNConfig"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "GroupPath: Sales/EU"));
    EXPECT_FALSE(log_->contains("RK-1"));
}

TEST_F(AgentSettingsTest, VornSettingsNeedAllSixValuesButJitSettingsAlwaysApply) {
    const PlistDictionary full{{"Password", "pw"},          {"UnAttendedRemoteSupport", "Allow"},
                               {"HideVornMenuBar", "True"}, {"isPasswordEnabled", "True"},
                               {"isUnenrollVisible", 1},    {"orgName", "Acme"},
                               {"HideJitSection", "false"}};
    settings.applyVornSettings(full);
    EXPECT_EQ(fakes.take(), Calls{"macOSVornSettings true,pw,true,Allow,,"});
    expectPrefs({{"IsUnenrollButtonVisible", "true"}, {"OrganisationName", "Acme"}}, "visible");
    EXPECT_EQ(posted.take(), (Calls{"showOrHideUnenrollmentInSettingTab", "handleCorvaneJITTab"}));

    PlistDictionary hidden = full;
    hidden["isUnenrollVisible"] = 0;
    hidden["orgName"] = "Other";
    hidden["isPasswordEnabled"] = "true";
    settings.applyVornSettings(hidden);
    EXPECT_EQ(fakes.take(), Calls{"macOSVornSettings false,pw,true,Allow,,"});
    expectPrefs({{"IsUnenrollButtonVisible", "false"}, {"OrganisationName", "Acme"}}, "hidden");
    posted.take();

    PlistDictionary textual = full;
    textual["isUnenrollVisible"] = "1";
    textual["HideJitSection"] = "true";
    settings.applyVornSettings(textual);
    EXPECT_TRUE(fakes.take().empty());
    expectPrefs({{"IsUnenrollButtonVisible", "false"}, {"IsJITAccesHidden", "true"}}, "text");
    EXPECT_EQ(posted.take(), Calls{"handleCorvaneJITTab"});
}

TEST_F(AgentSettingsTest, JitKeysAreMirroredOrRemovedInBothStores) {
    const std::vector<std::string> keys{"IsJITAccesHidden", "AllowJitRequests",
                                        "NumberOfAllowedJITRequests"};
    const struct {
        const char* name;
        PlistDictionary section;
        std::vector<std::optional<std::string>> values;
    } cases[] = {
        {"defaults",
         {{"HideJitSection", "true"}, {"AllowJitRequests", "true"}},
         {"true", "False", "3"}},
        {"given",
         {{"HideJitSection", "false"}, {"AllowJitRequests", "True"}, {"MaxJitRequestPerDay", "5"}},
         {"false", "True", "5"}},
        {"empty", {}, {std::nullopt, std::nullopt, std::nullopt}},
        {"given again", {{"HideJitSection", "x"}, {"MaxJitRequestPerDay", 9}}, {"x", "False", "3"}},
        {"hidden flag as number",
         {{"HideJitSection", 1}},
         {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& each : cases) {
        settings.applyJITSettings(each.section);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(preferences().string(keys[i]), each.values[i]) << each.name << " " << keys[i];
            EXPECT_EQ(mirrored(keys[i]), each.values[i]) << each.name << " " << keys[i];
        }
        EXPECT_EQ(posted.take(), Calls{"handleCorvaneJITTab"}) << each.name;
    }
}

// The polling choice drives the real long poll against a loopback server.
class PollingTest : public AgentSettingsTest {
  protected:
    PollingTest() {
        serverSettings.set(EncryptedSettingKey::serverPath, server.serverPath());
        serverSettings.set(EncryptedSettingKey::deviceId, "DEV-1");
        LongPollControl::Environment environment;
        environment.settings = serverSettings.reader();
        environment.reachabilityTargets = [this] {
            return Result<std::shared_ptr<reachability::Target>>(network);
        };
        environment.sessions = [] {
            http::SessionConfiguration configuration;
            configuration.label = "shell-poll-test";
            return http::Session::make(configuration);
        };
        control = LongPollControl::make(clock, remote, environment, center);
        thread = LongPollThread::make(clock, *control);
        pair = std::make_unique<LongPollPair>(*control, *thread);
    }
    ~PollingTest() override {
        thread->stopLongPollTimer();
        control->stopLongPoll();
        EXPECT_TRUE(testing::waitUntil([&] { return clock.pendingCount() == 0; }));
        thread.reset();
        const std::weak_ptr<LongPollControl> gone = control;
        control.reset();
        EXPECT_TRUE(testing::pumpMainUntil([&] { return gone.expired(); }));
    }

    ManualClock clock;
    testing::FakeManagementServer server;
    testing::FakeSettings serverSettings;
    testing::FakeRemoteSupport remote;
    std::shared_ptr<reachability::ManualTarget> network =
        std::make_shared<reachability::ManualTarget>(reachability::kReachable);
    std::shared_ptr<LongPollControl> control;
    std::shared_ptr<LongPollThread> thread;
    std::unique_ptr<LongPollPair> pair;
};

TEST_F(PollingTest, LongPollStartsThePollAndItsTimerAndApnsStopsBoth) {
    ManagedAgentSettings real{{*pair, fakes, fakes, fakes, center, DispatchQueue::main()}};
    server.enqueueReply(testing::FakeManagementServer::kLongPollPath,
                        testing::FakeManagementServer::Reply::held());
    real.applyVornConfig({{"Polling", "LongPoll"}});
    ASSERT_TRUE(server.waitForRequests(testing::FakeManagementServer::kLongPollPath, 1));
    EXPECT_TRUE(thread->isLongpollThreadRunning());
    EXPECT_TRUE(control->isLongpollRunning());
    EXPECT_EQ(fakes.take(), Calls{"sendDeviceInfo"});

    real.applyVornConfig({{"Polling", "APNs"}});
    EXPECT_FALSE(thread->isLongpollThreadRunning());
    EXPECT_FALSE(control->isLongpollRunning());
    EXPECT_EQ(fakes.take(), Calls{"sendDeviceInfo"});
    EXPECT_EQ(preferences().string("RemoteSupportPollingMechanism"), "APNs");
    EXPECT_EQ(server.requestCount(testing::FakeManagementServer::kLongPollPath), 1u);
}

}  // namespace
}  // namespace corvane
