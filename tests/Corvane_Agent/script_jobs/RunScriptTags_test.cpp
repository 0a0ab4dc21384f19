#include "Corvane_Agent/script_jobs/RunScriptTags.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/server/HMACService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using testing::pumpMainUntilIdle;

// Every action a tag reached, in order, as one text each.
class Calls {
  public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

class RecordingLongPoll : public LongPollSwitch {
  public:
    explicit RecordingLongPoll(Calls& calls) : calls_(calls) {}
    DispatchQueue& longpollQueue() override { return *queue_; }
    DispatchQueue& backgroundQueue() override { return *queue_; }
    void startLongPoll() override { calls_.add("startLongPoll"); }
    void stopLongPoll() override { calls_.add("stopLongPoll"); }
    void startLongPollTimer() override { calls_.add("startLongPollTimer"); }
    void stopLongPollTimer() override { calls_.add("stopLongPollTimer"); }

  private:
    Calls& calls_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.longpoll");
};

class RecordingServiceAccount : public ServiceAccountStateStore, public ServiceAccountLifecycle {
  public:
    explicit RecordingServiceAccount(Calls& calls) : calls_(calls) {}
    void updateState(bool isattemptUpdate, const std::string& status,
                     std::function<void()> completion) override {
        calls_.add("updateState(" + std::string(isattemptUpdate ? "true" : "false") + ", " +
                   status + ")");
        completion();
    }
    void resetState(std::function<void()>) override { calls_.add("resetState"); }
    std::string serviceAccountStatusForDisplay() const override { return ""; }
    void handleEnableServiceAccount() override { calls_.add("handleEnableServiceAccount"); }
    void handleDisableServiceAccount() override { calls_.add("handleDisableServiceAccount"); }
    void handleServiceAccountCreation(bool) override {}
    void shouldShowServiceAccountStatus(std::function<void(bool)> completion) override {
        completion(false);
    }

  private:
    Calls& calls_;
};

class RunScriptTagsTest : public testing::SettingsTest {
  protected:
    RunScriptTagsTest() {
        installBundle();
        jitObserver_ = notifications_.addObserver(
            "handleCorvaneJITTab", nullptr, [this](const Notification&) { calls_.add("post"); });
    }

    RunScriptTagActions actions() {
        RunScriptTagActions made;
        made.getNextJobQueue = [this](std::function<void()> completion) {
            calls_.add("getNextJobQueue");
            completion();
        };
        made.handleClearDBAndMoveJobsToError = [this] { calls_.add("clearJobs"); };
        made.restartProfileTimer = [this] {
            calls_.add(std::string("restartProfileTimer") + (isMainThread() ? " on main" : ""));
        };
        made.restartServerTimer = [this] {
            calls_.add(std::string("restartServerTimer") + (isMainThread() ? " on main" : ""));
        };
        made.hmacEnable = [this](bool start) {
            calls_.add(std::string("hmacEnable(") + (start ? "true" : "false") + ")");
        };
        made.hmacDisable = [this] { calls_.add("hmacDisable"); };
        made.hmacStart = [this] { calls_.add("hmacStart"); };
        made.hmacStop = [this] { calls_.add("hmacStop"); };
        made.longPoll = std::make_shared<RecordingLongPoll>(calls_);
        made.sendDeviceInfo = [this] { calls_.add("sendDeviceInfo"); };
        made.ejectAllUSBsAtLaunch = [this] { calls_.add("eject"); };
        // The stored flag as the notice sees it tells the order of the two steps.
        made.showUSBModeNotification = [this](const std::string& type) {
            calls_.add("notice(" + type + ") at " +
                       preferences().string("BlockUSBEnabled").value_or("none"));
        };
        made.handleBrewAction = [this](const std::string& action, const std::string& token,
                                       const std::string& name,
                                       std::function<void(const std::string&)> completion) {
            calls_.add("brew(" + action + ", " + token + ", " + name + ")");
            completion(name + " installed successfully");
        };
        made.changeUserTypeRunScriptCommandSeperateUser =
            [this](const std::vector<std::string>& lines) {
                std::string joined;
                for (const auto& line : lines) {
                    joined += "[" + line + "]";
                }
                calls_.add("changeUserType" + joined);
            };
        made.readServiceAccountPassword =
            [this](std::function<void(const std::string&)> completion) {
                calls_.add("readPassword");
                completion(password_);
            };
        made.serviceAccountService = serviceAccount_;
        made.serviceAccountManager = serviceAccount_;
        made.changeRotationFrequency = [this](const std::string& period) {
            calls_.add("rotation(" + period + ")");
        };
        made.notifications = &notifications_;
        return made;
    }

    // The calls one line made, and the remote-polling text it left.
    std::vector<std::string> run(const std::vector<std::string>& lines,
                                 std::optional<std::string>* remotePolling = nullptr) {
        std::optional<std::string> polling;
        RunScriptTagProcessor(actions()).processCorvaneTags(lines, polling);
        pumpMainUntilIdle();
        if (remotePolling != nullptr) {
            *remotePolling = polling;
        }
        return calls_.take();
    }

    // The preference and its deciphered mirror entry ("none" when absent).
    std::pair<std::string, std::string> mirrored(const std::string& key) {
        const auto working = readWorking();
        std::string mirror = "none";
        if (working && working->count(key) != 0) {
            mirror = deciphered(working->at(key)).value_or("undecipherable");
        }
        return {preferences().string(key).value_or("none"), mirror};
    }

    NotificationCenter notifications_;
    ObserverToken jitObserver_ = 0;
    Calls calls_;
    std::string password_;
    std::shared_ptr<RecordingServiceAccount> serviceAccount_ =
        std::make_shared<RecordingServiceAccount>(calls_);
};

TEST_F(RunScriptTagsTest, FirstTagOfTheTableDecidesWhatALineDoes) {
    using List = std::vector<std::string>;
    struct Case {
        const char* line;
        List calls;
        const char* remotePolling;  // nullptr for none
    };
    const Case cases[] = {
        {"!#corvane GetNextJob HMAC Stop", {"getNextJobQueue"}, nullptr},
        {"!#corvane PollingMechanism APNs USBMode Block",
         {"stopLongPoll", "stopLongPollTimer", "sendDeviceInfo"},
         "remotepolling=APNs"},
        {"!#corvane PollingMechanism LongPoll APNs",
         {"startLongPoll", "startLongPollTimer", "sendDeviceInfo"},
         "remotepolling=LongPoll"},
        {"!#corvane PollingMechanism", {"sendDeviceInfo"}, nullptr},
        {"!#corvane USBMode Block", {"eject", "notice(Block) at true"}, nullptr},
        {"!#corvane USBMode block", {"notice(Allow) at true"}, nullptr},
        {"!#corvane USBMode BLOCK", {"notice(Allow) at false"}, nullptr},
        {"!#corvane HMAC Enable Start", {"hmacEnable(true)"}, nullptr},
        {"!#corvane HMAC Enable", {"hmacEnable(false)"}, nullptr},
        {"!#corvane HMAC Disable", {"hmacDisable"}, nullptr},
        {"!#corvane HMAC Start", {"hmacStart"}, nullptr},
        {"!#corvane HMAC Stop", {"hmacStop"}, nullptr},
        {"!#corvane HMAC", {}, nullptr},
        {"!#corvane brew uninstall firefox", {"brew(BREW_UNINSTALL, firefox, firefox)"}, nullptr},
        {"!#corvane brew install  firefox ", {"brew(BREW_INSTALL, firefox, firefox)"}, nullptr},
        {"!#corvane brew update firefox", {"brew(BREW_UPDATE, firefox, firefox)"}, nullptr},
        {"!#corvane brew setup", {"brew(BREW_SETUP, , )"}, nullptr},
        {"!#corvane brew install", {}, nullptr},
        {"brew install !#corvane", {}, nullptr},
        {"!#corvane brew remove firefox", {}, nullptr},
        {"!#corvane ServiceAccount Disable",
         {"updateState(false, disabled)", "handleDisableServiceAccount"},
         nullptr},
        {"!#corvane ServiceAccount Enable", {"readPassword", "resetState"}, nullptr},
        {"!#corvane LAPS_PASSWORD_ROTATION_FREQUENCY Minutes Hours",
         {"rotation(Minutes)"},
         nullptr},
        {"!#corvane LAPS_PASSWORD_ROTATION_FREQUENCY Weeks", {}, nullptr},
        {"!#corvane clearstaticjobtable", {"clearJobs"}, nullptr},
        {"!#corvane unknown", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<std::string> polling;
        EXPECT_EQ(run({c.line}, &polling), c.calls);
        EXPECT_EQ(polling,
                  c.remotePolling ? std::optional<std::string>(c.remotePolling) : std::nullopt);
    }
    EXPECT_EQ(mirrored("RemoteSupportPollingMechanism"),
              std::make_pair(std::string("LongPoll"), std::string("LongPoll")));
    EXPECT_EQ(mirrored("BlockUSBEnabled"),
              std::make_pair(std::string("false"), std::string("false")));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Script executed uninstall `firefox installed successfully`"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Script executed for homebrew setup"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Token missing"));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Doesn't match any of the predefined runscript tags: !#corvane unknown"));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Doesn't match any of the predefined runscript tags for HMAC: "
                          "!#corvane HMAC"));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Unknown LAPS password rotation frequency tag: "
                          "!#corvane LAPS_PASSWORD_ROTATION_FREQUENCY Weeks"));

    password_ = "secret";
    EXPECT_EQ(run({"!#corvane ServiceAccount Enable"}),
              (List{"readPassword", "updateState(false, successwithsecuretoken)",
                    "handleEnableServiceAccount"}));
    EXPECT_FALSE(log_->contains("secret"));
}

TEST_F(RunScriptTagsTest, UserRightsLinesGoTogetherAfterTheOtherTags) {
    const std::vector<std::string> calls =
        run({"!#corvane setUserRightsToAdmin(anna)", "!#corvane PollingMechanism LongPoll",
             "!#corvane setUserRightsToStandard(bob)"});
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "startLongPoll", "startLongPollTimer", "sendDeviceInfo",
                         "changeUserType[!#corvane setUserRightsToAdmin(anna)][!#corvane "
                         "setUserRightsToStandard(bob)]"}));
}

TEST_F(RunScriptTagsTest, ParenthesisedIntegersSetOrRemoveTheirMinutes) {
    struct Case {
        const char* line;
        const char* key;
        std::optional<std::int64_t> stored;
    };
    const char* job = "JobExecutionTimeoutValue";
    const char* script = "RuvuvuZuecutionTimeoutValue";
    const Case cases[] = {
        {"!#corvane JobExecutionTimeout (45)", job, 45},
        {"!#corvane JobExecutionTimeout(45)", job, std::nullopt},
        {"!#corvane JobExecutionTimeout ( 45)", job, std::nullopt},
        {"!#corvane JobExecutionTimeout (4 5)", job, std::nullopt},
        {"!#corvane JobExecutionTimeout (9223372036854775808)", job, std::nullopt},
        {"!#corvane JobExecutionTimeout (+7)", job, 7},
        {"!#corvane JobExecutionTimeout (-3)", job, -3},
        {"!#corvane JobExecutionTimeout (+-3)", job, std::nullopt},
        {"!#corvane JobExecutionTimeout (12", job, std::nullopt},
        {"!#corvane RuvuvuZuecutionTimeout (5)", script, 5},
        {"!#corvane RuvuvuZuecutionTimeout (x)", script, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        preferences().set(c.key, PlistValue(std::int64_t{99}));
        EXPECT_TRUE(run({c.line}).empty());
        EXPECT_EQ(preferences().integer(c.key), c.stored);
        EXPECT_EQ(readWorking().value_or(PlistDictionary{}).count(c.key), 0u);
    }
}

TEST_F(RunScriptTagsTest, EnableJITWritesOrRemovesTheThreeKeysAndPostsEitherWay) {
    EXPECT_EQ(run({"!#corvane EnableJIT (1)"}), std::vector<std::string>{"post"});
    EXPECT_EQ(mirrored("IsJITAccesHidden"),
              std::make_pair(std::string("False"), std::string("False")));
    EXPECT_EQ(mirrored("AllowJitRequests"),
              std::make_pair(std::string("True"), std::string("True")));
    for (const char* line : {"!#corvane EnableJIT (0)", "!#corvane EnableJIT"}) {
        SCOPED_TRACE(line);
        storeMirroredSetting("IsJITAccesHidden", "False");
        storeMirroredSetting("AllowJitRequests", "True");
        storeMirroredSetting("NumberOfAllowedJITRequests", "3");
        EXPECT_EQ(run({line}), std::vector<std::string>{"post"});
        for (const char* key :
             {"IsJITAccesHidden", "AllowJitRequests", "NumberOfAllowedJITRequests"}) {
            EXPECT_EQ(mirrored(key), std::make_pair(std::string("none"), std::string("none")))
                << key;
        }
    }
}

TEST_F(RunScriptTagsTest, SetDefaultsStoresIntervalsAboveTheirMinimumsAndRestartsTheirTimers) {
    EXPECT_EQ(run({"!#corvane SET_DEFAULTS PROFILE_CHECK_INTERVAL=15, SERVER_CHECK_INTERVAL=59"}),
              std::vector<std::string>{"restartProfileTimer"});
    EXPECT_EQ(preferences().real("PROFILE_CHECK_INTERVAL"), 15.0);
    EXPECT_FALSE(preferences().object("SERVER_CHECK_INTERVAL").has_value());
    EXPECT_TRUE(log_->has(LogLevel::WARN, "Server check interval cannot be less than 60 seconds"));

    const char* refused[] = {"!#corvane SET_DEFAULTS PROFILE_CHECK_INTERVAL = 20",
                             "!#corvane SET_DEFAULTS PROFILE_CHECK_INTERVAL",
                             "!#corvane SET_DEFAULTS PROFILE_CHECK_INTERVAL=14"};
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(run({line}).empty());
        EXPECT_EQ(preferences().real("PROFILE_CHECK_INTERVAL"), 15.0);
    }
    EXPECT_TRUE(log_->has(LogLevel::WARN, "Profile check interval cannot be less than 15 seconds"));

    EXPECT_TRUE(run({"!#corvane SET_DEFAULTS FOO=20"}).empty());
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "No valid config key found FOO=20"));

    EXPECT_EQ(run({"!#corvane SET_DEFAULTS SERVER_CHECK_INTERVAL=60\nPROFILE_CHECK_INTERVAL=30"}),
              (std::vector<std::string>{"restartServerTimer", "restartProfileTimer"}));
    EXPECT_EQ(preferences().real("SERVER_CHECK_INTERVAL"), 60.0);
    EXPECT_EQ(preferences().real("PROFILE_CHECK_INTERVAL"), 30.0);
}

TEST_F(RunScriptTagsTest, HMACDisableThroughTheServiceBlocksTheDevice) {
    auto keychain = std::make_shared<testing::FakeKeychain>();
    HMACService service(
        keychain, [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {});
    RunScriptTagActions made = actions();
    made.hmacDisable = [&service] { service.disable(); };
    std::optional<std::string> polling;
    RunScriptTagProcessor(made).processCorvaneTags({"!#corvane HMAC Disable"}, polling);
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] {
            return keychain->value("HMAC.isblocked") == std::optional<std::string>("true") &&
                   service.isBlocked();
        },
        std::chrono::seconds(30)));
}

}  // namespace
}  // namespace corvane
