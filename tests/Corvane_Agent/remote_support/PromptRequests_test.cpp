#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane::remote_support::testing {
namespace {

using Status = RemoteSupportPromptDisplayStatus;
constexpr const char* kWhoLine = "         system boot  2024-05-01 08:12\n";

// A `who` stub first on PATH, printing `who.out` of the root's stub folder.
class PromptRequestTest : public RemoteServiceTest {
  protected:
    PromptRequestTest() {
        const auto bin = root_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_symlink(
            std::filesystem::path(corvane::testing::fixturesBin()) / "corvane-stub", bin / "who");
        previousPath_ = ::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + previousPath_).c_str(), 1);
        setWho(kWhoLine);
    }
    ~PromptRequestTest() override { ::setenv("PATH", previousPath_.c_str(), 1); }

    void setWho(const std::string& output) { root_.writeFile("tmp/stubs/who.out", output); }
    bool whoRan() const { return std::filesystem::exists(root_.path() / "tmp/stubs/who.args"); }
    std::vector<std::string> presented() const {
        std::vector<std::string> steps;
        for (const auto& step : windows_->stepNames()) {
            if (step == "presentRemoteSupportPrompt") {
                steps.push_back(step);
            }
        }
        return steps;
    }
    void prompt() {
        service_->handlePromptRequest();
        settle();
    }
    // The option asks; a first request's prompt is answered "allow till reboot".
    void answerAllowTillReboot() {
        service_->setRemoteSupportOption(2);
        request("2", "one");
        prompt();
        auto shown = windows_->consentPrompts().back();
        shown->onChangedRadioOption(2);
        shown->onClickBtnOK();
        drain();
    }

    std::string previousPath_;
};

TEST_F(PromptRequestTest, RebootCheckKeepsTheBootTime) {
    EXPECT_TRUE(hasRebootedSinceLastCheck()) << "the first check ever";
    EXPECT_EQ(stored("LastRebootTime"), "2024-05-01 08:12");
    EXPECT_FALSE(hasRebootedSinceLastCheck());
    setWho("         system boot  2024-06-02 09:30\n");
    EXPECT_TRUE(hasRebootedSinceLastCheck());
    EXPECT_FALSE(hasRebootedSinceLastCheck());
    UserDefaults::standard().set("LastRebootTime", std::int64_t{7});
    EXPECT_TRUE(hasRebootedSinceLastCheck()) << "a stored value that is no text";
    setWho("");
    EXPECT_TRUE(hasRebootedSinceLastCheck());
    const std::string thisRun = stored("LastRebootTime");
    EXPECT_TRUE(thisRun.starts_with(kUnknownBootPrefix)) << thisRun;
    EXPECT_FALSE(hasRebootedSinceLastCheck()) << "no output counts no later reboot in this run";
    for (const char* earlier : {"", "unknown boot, agent run 1234abcd"}) {
        UserDefaults::standard().set("LastRebootTime", std::string(earlier));
        EXPECT_TRUE(hasRebootedSinceLastCheck()) << "an earlier run of the agent: " << earlier;
        EXPECT_EQ(stored("LastRebootTime"), thisRun);
    }
}

// With no boot time to be had, "allow till reboot" holds while the agent runs and ends with it.
TEST_F(PromptRequestTest, WithoutABootTimeATillRebootAnswerEndsWithTheAgent) {
    setWho("");
    answerAllowTillReboot();
    ASSERT_EQ(stored("CurrentRemoteSupportPromptOption"), "AllowTillReboot");

    request("2", "two");
    prompt();
    EXPECT_EQ(windows_->consentPrompts().size(), 1u) << "started without a prompt";

    // What an earlier agent process stored, as the answer had been given before a restart.
    UserDefaults::standard().set("LastRebootTime", std::string(kUnknownBootPrefix) + "earlier");
    request("2", "three");
    prompt();
    EXPECT_EQ(windows_->consentPrompts().size(), 2u) << "asked again after the restart";
}

TEST_F(PromptRequestTest, PromptRequestsFollowStatusRebootAndStoredAnswer) {
    struct Case {
        const char* name;
        Status status;
        bool rebooted;
        const char* answer;
        const char* effect;  // "nothing", "start", "deny", "prompt"
    };
    const Case cases[] = {
        {"displaying", Status::Displaying, false, "AllowThisTime", "nothing"},
        {"displayed", Status::Displayed, true, "AllowThisTime", "nothing"},
        {"allow till reboot", Status::NotDisplayed, false, "AllowTillReboot", "start"},
        {"deny till reboot", Status::NotDisplayed, false, "DenyTillReboot", "deny"},
        {"allow this time", Status::NotDisplayed, false, "AllowThisTime", "prompt"},
        {"deny this time", Status::NotDisplayed, false, "DenyThisTime", "prompt"},
        {"rebooted", Status::NotDisplayed, true, "AllowTillReboot", "prompt"},
    };
    service_->setRemoteSupportOption(2);
    request("2", "relay");
    windows_->openWindow(std::string(kAgentWindowTitle));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root_.path() / "tmp/stubs/who.args");
        UserDefaults::standard().set("LastRebootTime",
                                     std::string(c.rebooted ? "earlier" : "2024-05-01 08:12"));
        UserDefaults::standard().set("CurrentRemoteSupportPromptOption", std::string(c.answer));
        service_->setPromptStatusNow(c.status);
        journal().clear();
        const auto prompts = presented().size();
        const int indicators = indicators_.count();
        prompt();

        const std::string effect = c.effect;
        EXPECT_EQ(whoRan(), effect != "nothing");
        EXPECT_EQ(presented().size() - prompts, effect == "prompt" ? 1u : 0u);
        EXPECT_EQ(indicators_.count() - indicators, effect == "start" ? 1 : 0);
        std::vector<std::string> sent;
        if (effect == "start") {
            sent = {"relay: startRemoteNow true"};
        } else if (effect == "deny") {
            sent = {"relay: sendMessage peer-relay RS:PD", "relay: startRemoteNow false"};
        }
        EXPECT_EQ(journal(), sent);
        if (effect == "prompt") {
            EXPECT_EQ(service_->promptStatus(), Status::Displaying);
            EXPECT_EQ(stored("RemoteSupportSilently"), "RemoteSupportSilently");
            windows_->consentPrompts().back()->onClickBtnCancel();
            drain();
        }
    }
}

TEST_F(PromptRequestTest, ShowPromptOpensTheMainWindowFirst) {
    service_->handlePromptRequest();
    drain();
    EXPECT_TRUE(log_->has(LogLevel::INFO, "showPrompt ===> got called"));
    EXPECT_EQ(windows_->stepNames(),
              (std::vector<std::string>{"showMainWindow", "setActivationPolicy(regular)",
                                        "bringWindowsToFront(Corvane Agent)",
                                        "activateIgnoringOtherApps"}));
    EXPECT_EQ(service_->promptStatus(), Status::NotDisplayed) << "waits for the window";
    clock_.advance(std::chrono::milliseconds(999));
    drain();
    EXPECT_TRUE(presented().empty());
    clock_.advance(std::chrono::milliseconds(1));
    drain();
    const auto steps = windows_->steps();
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[6].what, "presentRemoteSupportPrompt");
    EXPECT_EQ(steps[6].at - steps[0].at, std::chrono::seconds(1));
    EXPECT_EQ(service_->promptStatus(), Status::Displaying);
}

TEST_F(PromptRequestTest, AnAlertHoldsPromptsUntilARequestResetsTheStatus) {
    Utility::shared().setNeighbours([&] {
        auto services = Utility::shared().neighbours();
        services.remoteSupportPrompt = service_;
        return services;
    }());
    windows_->openWindow(std::string(kAgentWindowTitle));
    Utility::shared().showDeviceActivityAlert("type", "message", std::nullopt, -1, false,
                                              std::nullopt);
    prompt();
    EXPECT_TRUE(presented().empty());
    EXPECT_FALSE(whoRan());
    request("2", "relay");
    prompt();
    EXPECT_EQ(presented().size(), 1u);
}

TEST_F(PromptRequestTest, TillRebootAnswerHoldsUntilRebootOrNewOption) {
    answerAllowTillReboot();
    EXPECT_EQ(stored("CurrentRemoteSupportPromptOption"), "AllowTillReboot");

    request("2", "two");
    prompt();
    EXPECT_EQ(windows_->consentPrompts().size(), 1u) << "started without a prompt";
    EXPECT_EQ(journal().back(), "two: startRemoteNow true");

    setWho("         system boot  2024-06-02 09:30\n");
    request("2", "three");
    prompt();
    EXPECT_EQ(windows_->consentPrompts().size(), 2u) << "after a reboot";
}

}  // namespace
}  // namespace corvane::remote_support::testing
