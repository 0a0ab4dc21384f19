#include "platform/ui/DeviceActivityJobAlertViewController.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/MainLoop.h"

namespace corvane::ui {
namespace {

using namespace std::chrono_literals;
using Alert = DeviceActivityJobAlertViewController;

class DeviceActivityAlertTest : public ::testing::Test {
  protected:
    std::shared_ptr<Alert> load(DeviceActivityAlert alert, bool withDelegate = false) {
        Alert::Collaborators collaborators{clock_, DispatchQueue::main(), [this] { ++dismissals_; },
                                           nullptr};
        if (withDelegate) {
            collaborators.countdownEnded = [this] { ++delegateCalls_; };
        }
        auto model = Alert::create(std::move(alert), std::move(collaborators));
        model->setChangeObserver([this](const std::string& name) { changes_.push_back(name); });
        model->viewDidLoad();
        testing::pumpMainUntilIdle();
        return model;
    }

    void advance(Clock::Duration by) {
        clock_.advance(by);
        testing::pumpMainUntilIdle();
    }

    // The titles shown, one a second, until the alert closes itself or `limit` seconds pass.
    std::vector<std::string> titlesUntilClosed(const Alert& model, int limit) {
        std::vector<std::string> titles{model.windowTitle().text};
        for (int second = 1; second <= limit && dismissals_ == 0; ++second) {
            advance(1s);
            titles.push_back(model.windowTitle().text);
        }
        return titles;
    }

    ManualClock clock_;
    int dismissals_ = 0;
    int delegateCalls_ = 0;
    std::vector<std::string> changes_;
};

std::vector<std::string> countdownTitles(int from) {
    std::vector<std::string> titles;
    for (int count = from; count >= 0; --count) {
        titles.push_back("Auto Dismissal (" + std::to_string(count) + ")");
    }
    return titles;
}

TEST_F(DeviceActivityAlertTest, CountdownShowsEachSecondAndTheTickShowingZeroCloses) {
    struct Case {
        const char* name;
        int counterDown;
        bool isFromUserCred;
        std::vector<std::string> titles;  // from the first tick to the one that closes
    };
    const Case cases[] = {
        {"default", 10, false, countdownTitles(10)},
        {"zero", 0, false, {"Auto Dismissal (0)"}},
        {"credential prompt", 30, true, std::vector<std::string>(31, "Alert")},
    };
    for (const auto& c : cases) {
        dismissals_ = 0;
        delegateCalls_ = 0;
        DeviceActivityAlert alert;
        alert.counterDown = c.counterDown;
        alert.isFromUserCred = c.isFromUserCred;
        alert.alertTitle = "never shown while counting";
        const auto model = load(alert, true);
        EXPECT_EQ(titlesUntilClosed(*model, 60), c.titles) << c.name;
        EXPECT_EQ(dismissals_, 1) << c.name;
        EXPECT_EQ(delegateCalls_, 1) << c.name;
        EXPECT_FALSE(model->isPresented()) << c.name;
        EXPECT_EQ(clock_.pendingCount(), 0u) << c.name << ": the countdown stopped";
    }
}

TEST_F(DeviceActivityAlertTest, ButtonSetFollowsTheForm) {
    DeviceActivityAlert alert;
    alert.alertTypeValue = "Restart Alert";
    alert.alertMsgValue = "Your Mac restarts in 10 minutes";
    const auto normal = load(alert);
    EXPECT_EQ(normal->alertType().text, "Restart Alert");
    EXPECT_EQ(normal->alertMsg().text, "Your Mac restarts in 10 minutes");
    EXPECT_FALSE(normal->okButton().hidden);
    EXPECT_FALSE(normal->cancelButton().hidden);
    EXPECT_TRUE(normal->mainOkButton().hidden);

    alert.isFromUserCred = true;
    const auto credential = load(alert);
    EXPECT_TRUE(credential->okButton().hidden);
    EXPECT_TRUE(credential->cancelButton().hidden);
    EXPECT_FALSE(credential->mainOkButton().hidden);
    EXPECT_EQ(credential->windowTitle().text, "Alert");
}

TEST_F(DeviceActivityAlertTest, WithoutCountdownItStaysUntilAButton) {
    DeviceActivityAlert alert;
    alert.autoDismiss = false;
    const auto untitled = load(alert);
    EXPECT_EQ(untitled->windowTitle().text, "Alert");
    EXPECT_EQ(clock_.pendingCount(), 0u) << "no timer";
    advance(600s);
    EXPECT_EQ(dismissals_, 0);
    untitled->cancelBtnPressed();
    EXPECT_EQ(dismissals_, 1);

    alert.alertTitle = "Adminstrator";
    EXPECT_EQ(load(alert)->windowTitle().text, "Adminstrator");
}

TEST_F(DeviceActivityAlertTest, OkClosesAtOnceAndLaterTicksCloseNothing) {
    const auto model = load(DeviceActivityAlert{}, true);
    advance(3s);
    EXPECT_EQ(model->windowTitle().text, "Auto Dismissal (7)");
    model->okBtnPressed();
    EXPECT_EQ(dismissals_, 1);
    const std::size_t changesAtClose = changes_.size();
    advance(20s);
    EXPECT_EQ(dismissals_, 1);
    EXPECT_EQ(delegateCalls_, 0);
    EXPECT_EQ(changes_.size(), changesAtClose) << "a closed alert notifies nobody";
    EXPECT_EQ(clock_.pendingCount(), 0u);

    DeviceActivityAlert credentialForm;
    credentialForm.isFromUserCred = true;
    credentialForm.counterDown = 30;
    const auto credential = load(credentialForm);
    credential->onClickMainOkButton();
    EXPECT_EQ(dismissals_, 1) << "closed from the main queue";
    testing::pumpMainUntilIdle();
    EXPECT_EQ(dismissals_, 2);
}

TEST_F(DeviceActivityAlertTest, WindowNeitherClosesNorResizes) {
    const auto model = load(DeviceActivityAlert{});
    EXPECT_FALSE(model->windowShouldClose());
    model->viewDidAppear();
    EXPECT_FALSE(model->isResizable());
    EXPECT_EQ(changes_.back(), Alert::kResizable);
    EXPECT_EQ(dismissals_, 0);
}

TEST_F(DeviceActivityAlertTest, SizeFollowsRawValue) {
    const std::pair<const char*, std::optional<ContentSize>> cases[] = {
        {"sm", ContentSize{250, 230}},
        {"lg", ContentSize{500, 460}},
        {"LG", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [rawValue, size] : cases) {
        const std::optional<AlertSize> parsed = alertSizeFromRawValue(rawValue);
        EXPECT_EQ(parsed.has_value(), size.has_value()) << rawValue;
        DeviceActivityAlert alert;
        alert.windowSize = parsed;
        const ContentSize shown = load(alert)->mainViewSize();
        EXPECT_EQ(shown, size.value_or(ContentSize{250, 230})) << rawValue << ": none is small";
    }
}

}  // namespace
}  // namespace corvane::ui
