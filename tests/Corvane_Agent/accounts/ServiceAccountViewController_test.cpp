#include <gtest/gtest.h>

#include "Corvane_Agent/accounts/ServiceAccountViewController.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "platform/dispatch/Clock.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

// The set-up window's model, driven as the window drives it, on the manual clock.
namespace corvane {
namespace {

using namespace std::chrono_literals;
using Records = ServiceAccountService::AdministratorRecords;

class RecordingSetUpDelegate : public ServiceAccountViewControllerDelegate {
  public:
    struct Confirmed {
        std::vector<std::string> texts;
        bool tokenFlag;
        bool fromRow;
    };
    void serviceAccountViewControllerDidConfirm(const std::string& newUserName,
                                                const std::string& newUserPassword,
                                                bool isSecureTokenEnable, bool isFromClickStatusRow,
                                                const std::string& existingUserName,
                                                const std::string& existingPassword) override {
        confirmed.push_back({{newUserName, newUserPassword, existingUserName, existingPassword},
                             isSecureTokenEnable,
                             isFromClickStatusRow});
    }
    void serviceAccountViewControllerDidCancel(
        bool timedOut, bool closed, bool isFromClickStatusRow,
        const std::shared_ptr<ServiceAccountViewController>&) override {
        cancels.push_back({timedOut, closed, isFromClickStatusRow});
    }
    std::vector<Confirmed> confirmed;
    std::vector<std::vector<bool>> cancels;
};

class ServiceAccountViewControllerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        testing::pumpMainUntilIdle();
        recorder_->uninstall();
    }
    std::shared_ptr<ServiceAccountViewController> loaded(Result<Records> records,
                                                         std::string serial = "C02XYZ") {
        ServiceAccountViewEnvironment environment;
        environment.clock = &clock_;
        environment.mainQueue = &DispatchQueue::main();
        environment.getUserData = [records](ServiceAccountService::AdministratorsCompletion done) {
            done(records);
        };
        environment.serialNumber = [serial] { return serial; };
        environment.passwordSuffix = suffix_;
        auto controller = ServiceAccountViewController::make(std::move(environment));
        controller->setPresented();
        controller->setWindowHandlers([] {}, [this] { dismissals_ += 1; });
        controller->viewDidLoad();
        testing::pumpMainUntilIdle();
        return controller;
    }

    ManualClock clock_{Clock::TimePoint(std::chrono::seconds(1704164645))};
    std::string suffix_ = "Ab#45678";
    int dismissals_ = 0;
    std::shared_ptr<RecordingSetUpDelegate> delegate_ = std::make_shared<RecordingSetUpDelegate>();
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

const Records kAccounts{{{"UserName", "alice"}, {"AccountType", "Admin"}},
                        {},
                        {{"UserName", ""}, {"FullName", "Nobody"}},
                        {{"FullName", "No name"}},
                        {{"UserName", "bob"}}};

TEST_F(ServiceAccountViewControllerTest, ListHoldsThePlaceholderAndEachNamedAccount) {
    const auto controller = loaded(kAccounts);
    EXPECT_EQ(controller->items(),
              (std::vector<std::string>{"Select the user account", "alice", "bob"}));
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_TRUE(controller->accountMessage().hidden);
    EXPECT_TRUE(controller->passwordMessage().hidden);

    const auto failing = loaded(Error{"RuvuvuzuError", 3, "no script"});
    EXPECT_EQ(failing->items(), std::vector<std::string>{"Select the user account"});
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Error: no script"));
}

TEST_F(ServiceAccountViewControllerTest, OkShowsTheAccountMessageFirstThenThePasswordMessage) {
    const auto controller = loaded(kAccounts);
    controller->delegate = delegate_;
    controller->onClickOk();
    EXPECT_FALSE(controller->accountMessage().hidden);
    EXPECT_TRUE(controller->passwordMessage().hidden);

    controller->comboBoxSelectionDidChange(0);
    EXPECT_FALSE(controller->accountMessage().hidden);
    controller->comboBoxSelectionDidChange(2);
    EXPECT_TRUE(controller->accountMessage().hidden);

    controller->controlTextDidChange(" \n\t \r\n");
    controller->onClickOk();
    EXPECT_TRUE(controller->accountMessage().hidden);
    EXPECT_FALSE(controller->passwordMessage().hidden);
    controller->controlTextDidChange("  ");
    EXPECT_FALSE(controller->passwordMessage().hidden);
    controller->controlTextDidChange(" x");
    EXPECT_TRUE(controller->passwordMessage().hidden);
    EXPECT_TRUE(delegate_->confirmed.empty());
    EXPECT_TRUE(controller->isPresented());
}

TEST_F(ServiceAccountViewControllerTest, ValidOkHandsOverOnceWithThePasswordAsTypedAndCloses) {
    const auto controller = loaded(kAccounts);
    controller->delegate = delegate_;
    controller->isFromClickStatusRow = true;
    controller->comboBoxSelectionDidChange(1);
    controller->controlTextDidChange(" pass word ");
    controller->onClickOk();
    ASSERT_EQ(delegate_->confirmed.size(), 1u);
    EXPECT_EQ(delegate_->confirmed[0].texts,
              (std::vector<std::string>{"corvaneserviceaccount", "C02XYZAb#45678", "alice",
                                        " pass word "}));
    EXPECT_TRUE(delegate_->confirmed[0].tokenFlag);
    EXPECT_TRUE(delegate_->confirmed[0].fromRow);
    EXPECT_FALSE(controller->isPresented());
    EXPECT_EQ(dismissals_, 1);
    EXPECT_FALSE(recorder_->contains("C02XYZ"));
    EXPECT_FALSE(recorder_->contains("pass word"));
}

TEST_F(ServiceAccountViewControllerTest, WithoutADelegateOkStaysOpenAndCloseStillCloses) {
    const auto controller = loaded(kAccounts);
    controller->comboBoxSelectionDidChange(1);
    controller->controlTextDidChange("pw");
    controller->onClickOk();
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "ServiceAccountViewController delegate is nil"));
    EXPECT_TRUE(controller->isPresented());
    controller->onClickCancle();
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Serviceacountviewcontroler delegate is nil"));
    EXPECT_TRUE(controller->isPresented());
    controller->windowShouldClose();
    EXPECT_FALSE(controller->isPresented());
}

TEST_F(ServiceAccountViewControllerTest, TimeOutComesNinetySecondsAfterLoadingEvenWhileTyping) {
    const auto controller = loaded(kAccounts);
    controller->delegate = delegate_;
    clock_.advance(89s);
    controller->controlTextDidChange("typing");
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(delegate_->cancels.empty());
    clock_.advance(1s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(delegate_->cancels, (std::vector<std::vector<bool>>{{true, false, false}}));
    clock_.advance(90s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(delegate_->cancels.size(), 1u);

    // The delegate has closed the window by then: the model lets go of it.
    controller->onClickCancle();
    EXPECT_EQ(delegate_->cancels.size(), 1u);
}

TEST_F(ServiceAccountViewControllerTest, BuiltPasswordIsTheSerialAndTheConfiguredSuffix) {
    EXPECT_EQ(loaded(kAccounts, "")->serviceAccountPassword(), "Ab#45678");
    suffix_ = "short";
    EXPECT_EQ(loaded(kAccounts, "S1")->serviceAccountPassword(),
              "S1" + AgentConfig::defaults().serviceAccountPasswordSuffix);
    EXPECT_TRUE(recorder_->contains("ServiceAccountPasswordSuffix"));
    EXPECT_EQ(AgentConfig::defaults().serviceAccountPasswordSuffix.size(), 8u);
}

}  // namespace
}  // namespace corvane
