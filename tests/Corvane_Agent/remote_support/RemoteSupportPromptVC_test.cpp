#include <gtest/gtest.h>

#include "Corvane_Agent/remote_support/RemoteSupportPromptVC.h"
#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"

namespace corvane::remote_support::testing {
namespace {

using Status = RemoteSupportPromptDisplayStatus;

class RecordingPromptDelegate : public RemoteSupportPromptVCDelegate {
  public:
    void setCurrentPromptOption(RemoteSupportPromptOptions option) override {
        calls.push_back("store " + std::string(rawValue(option)));
        UserDefaults::standard().set("CurrentRemoteSupportPromptOption",
                                     std::string(rawValue(option)));
    }
    void setPromptStatusNow(Status status) override {
        calls.push_back(status == Status::Displayed ? "Displayed" : "other status");
    }
    void startRemoteSupportSession() override { calls.push_back("start"); }
    void sendPromptResponse(const std::string& code) override { calls.push_back("send " + code); }
    std::vector<std::string> calls;
};

class PromptVCTest : public RemoteServiceTest {
  protected:
    std::shared_ptr<RemoteSupportPromptVC> open(bool withDelegate = true) {
        auto prompt = std::make_shared<RemoteSupportPromptVC>(
            clock_, withDelegate ? std::weak_ptr<RemoteSupportPromptVCDelegate>(delegate_)
                                 : std::weak_ptr<RemoteSupportPromptVCDelegate>());
        prompt->setWindowHandlers([this, raw = prompt.get()] { titles_.push_back(raw->title()); },
                                  [this] { ++dismissals_; });
        prompt->open();
        corvane::testing::pumpMainUntilIdle();
        return prompt;
    }
    void tick() {
        clock_.advance(std::chrono::seconds(1));
        corvane::testing::pumpMainUntilIdle();
    }

    std::shared_ptr<RecordingPromptDelegate> delegate_ =
        std::make_shared<RecordingPromptDelegate>();
    std::vector<std::string> titles_;
    int dismissals_ = 0;
};

TEST_F(PromptVCTest, CountdownRunsFromTwentyToZeroThenTimesOut) {
    UserDefaults::standard().set("CurrentRemoteSupportPromptOption", "DenyTillReboot");
    const auto prompt = open();
    EXPECT_EQ(stored("CurrentRemoteSupportPromptOption"), "AllowThisTime");
    EXPECT_EQ(prompt->selectedOption(), RemoteSupportPromptOptions::AllowThisTime);
    EXPECT_EQ(prompt->title(), "Auto Dismissal (20)");
    for (int second = 0; second < 20; ++second) {
        tick();
    }
    EXPECT_EQ(prompt->title(), "Auto Dismissal (0)");
    std::vector<std::string> distinct;
    for (const auto& title : titles_) {
        if (title.starts_with("Auto") && (distinct.empty() || distinct.back() != title)) {
            distinct.push_back(title);
        }
    }
    EXPECT_EQ(distinct.size(), 21u);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"Displayed", "send RS:PT"}));
    EXPECT_EQ(dismissals_, 1);
    EXPECT_FALSE(prompt->isPresented());
    tick();
    tick();
    EXPECT_EQ(delegate_->calls.size(), 2u) << "sent once";
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(PromptVCTest, AnswersAsATable) {
    struct Case {
        std::optional<int> tag;  // none: no answer selected
        bool ok;
        bool withDelegate;
        std::vector<std::string> calls;
        const char* stored;
    };
    const Case cases[] = {
        {1, true, true, {"store AllowThisTime", "Displayed", "start"}, "AllowThisTime"},
        {2, true, true, {"store AllowTillReboot", "Displayed", "start"}, "AllowTillReboot"},
        {3, true, true, {"store DenyThisTime", "Displayed", "send RS:PD"}, "DenyThisTime"},
        {4, true, true, {"store DenyTillReboot", "Displayed", "send RS:PD"}, "DenyTillReboot"},
        {std::nullopt, true, true, {"store AllowThisTime", "Displayed", "start"}, "AllowThisTime"},
        {2, false, true, {"Displayed", "send RS:PD"}, "AllowThisTime"},
        {4, true, false, {}, "AllowThisTime"},
        {4, false, false, {}, "AllowThisTime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag.value_or(0) * 10 + (c.ok ? 1 : 0) + (c.withDelegate ? 100 : 0));
        delegate_->calls.clear();
        dismissals_ = 0;
        auto prompt = std::make_shared<RemoteSupportPromptVC>(
            clock_, c.withDelegate ? std::weak_ptr<RemoteSupportPromptVCDelegate>(delegate_)
                                   : std::weak_ptr<RemoteSupportPromptVCDelegate>());
        prompt->setWindowHandlers({}, [this] { ++dismissals_; });
        UserDefaults::standard().set("CurrentRemoteSupportPromptOption", "AllowThisTime");
        if (c.tag) {
            prompt->onChangedRadioOption(*c.tag);
        }
        prompt->onChangedRadioOption(99);  // no such button: the selection stays
        c.ok ? prompt->onClickBtnOK() : prompt->onClickBtnCancel();
        EXPECT_EQ(delegate_->calls, c.calls);
        EXPECT_EQ(stored("CurrentRemoteSupportPromptOption"), c.stored);
        EXPECT_EQ(dismissals_, 1) << "closes in every case";
    }
}

TEST_F(PromptVCTest, CloseControlDoesNothingAndNoTickActsAfterClosing) {
    const auto prompt = open();
    EXPECT_FALSE(prompt->windowShouldClose());
    EXPECT_TRUE(prompt->isPresented());
    prompt->onClickBtnOK();
    delegate_->calls.clear();
    for (int second = 0; second < 25; ++second) {
        tick();
    }
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(PromptVCTest, RadioChoiceIsPrintedToStandardOutput) {
    auto prompt = std::make_shared<RemoteSupportPromptVC>(clock_, delegate_);
    ::testing::internal::CaptureStdout();
    prompt->onChangedRadioOption(4);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Clickced on radio button 4 : Deny till reboot\n");
    EXPECT_EQ(prompt->selectedOption(), RemoteSupportPromptOptions::DenyTillReboot);
}

}  // namespace
}  // namespace corvane::remote_support::testing
