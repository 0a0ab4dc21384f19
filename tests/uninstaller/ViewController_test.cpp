#include "uninstaller/ViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempRoot.h"
#include "tests/uninstaller/UninstallerFixtures.h"
#include "uninstaller/PasswordGate.h"

namespace corvane::uninstaller {
namespace {

// A runner that must not be reached: the gate's paths never run the script.
class RefusingRunner : public process::ProcessRunner {
  public:
    Result<process::RunResult> run(const process::RunRequest&) override {
        ++runs;
        return Error{"test", 1, "not expected"};
    }
    int runs = 0;
};

class ViewControllerGate : public ::testing::Test {
  protected:
    void gateOn() {
        corvane::testing::writeAgentPreferences(
            suiteFile(), {{"EnableUninstallerPassword", PlistValue(true)},
                          {"Password", PlistValue(corvane::testing::kStoredHashOfSecret)}});
    }

    corvane::testing::TempRoot root_;
    corvane::testing::RecordingUninstallerPresenter presenter_;
    RefusingRunner runner_;
    std::vector<std::string> reported_;
    ViewController controller_{{
        .presenter = presenter_,
        .runner = runner_,
        .suiteFile = suiteFile(),
        .script = root_.path() / "missing" / "uninstall.sh",
        .root = root_.path(),
        .report = [this](std::string_view line) { reported_.emplace_back(line); },
    }};
};

TEST_F(ViewControllerGate, GateOffLeavesTheWindowUsableAtOnce) {
    controller_.checkPassword();
    EXPECT_TRUE(presenter_.sheets.empty());
    EXPECT_TRUE(controller_.windowUsable());
    EXPECT_TRUE(reported_.empty());
    EXPECT_EQ(presenter_.quits, 0);
}

TEST_F(ViewControllerGate, UnreadableSuiteIsReportedAndLeavesNoGate) {
    root_.writeFile(suiteFile().lexically_relative(root_.path()), "<plist><dict><key>");
    controller_.checkPassword();
    EXPECT_EQ(reported_, std::vector<std::string>{"Could not access UserDefaults suite."});
    EXPECT_TRUE(presenter_.sheets.empty());
    EXPECT_TRUE(controller_.windowUsable());
}

TEST_F(ViewControllerGate, SheetAsksForThePasswordOncePerLaunch) {
    gateOn();
    controller_.checkPassword();
    ASSERT_EQ(presenter_.sheets.size(), 1u);
    const PasswordAlert& sheet = presenter_.sheets.front();
    EXPECT_EQ(sheet.messageText, "Are you sure you want to uninstall Corvane Agent?");
    EXPECT_EQ(sheet.informativeText,
              "Please enter correct password to uninstall Corvane Agent from your mac.");
    EXPECT_EQ(sheet.confirmTitle, "Confirm");
    EXPECT_EQ(sheet.cancelTitle, "Cancel");
    EXPECT_EQ(sheet.placeholder, "Enter password");
    EXPECT_EQ(sheet.fieldWidth, 240);
    EXPECT_EQ(sheet.fieldHeight, 22);
    EXPECT_FALSE(controller_.windowUsable());

    // The sheet blocks Uninstall.
    controller_.uninstall();
    EXPECT_EQ(runner_.runs, 0);

    controller_.passwordSheetEnded(SheetButton::confirm, "Secret pw");
    EXPECT_TRUE(controller_.windowUsable());
    EXPECT_TRUE(presenter_.alerts.empty());
    EXPECT_EQ(presenter_.quits, 0);

    controller_.checkPassword();
    EXPECT_EQ(presenter_.sheets.size(), 1u);
}

TEST_F(ViewControllerGate, WrongPasswordShowsTheAlertThenQuits) {
    for (const char* wrong : {"secret pw", "Secret pw ", "", "Secret"}) {
        SCOPED_TRACE(wrong);
        corvane::testing::RecordingUninstallerPresenter presenter;
        ViewController controller({
            .presenter = presenter,
            .runner = runner_,
            .suiteFile = suiteFile(),
            .script = {},
            .root = {},
            .report = [](std::string_view) {},
        });
        gateOn();
        controller.checkPassword();
        controller.passwordSheetEnded(SheetButton::confirm, wrong);
        ASSERT_EQ(presenter.alerts.size(), 1u);
        EXPECT_EQ(presenter.alerts[0].messageText, "Incorrect Password");
        EXPECT_EQ(presenter.alerts[0].informativeText,
                  "The password you entered is incorrect.\nPlease try again.");
        EXPECT_EQ(presenter.alerts[0].buttonTitle, "OK");
        EXPECT_EQ(presenter.quits, 0);
        controller.incorrectPasswordAlertDismissed();
        EXPECT_EQ(presenter.quits, 1);
    }
    EXPECT_EQ(runner_.runs, 0);
}

TEST_F(ViewControllerGate, CancelInTheSheetIsLoggedAndQuits) {
    gateOn();
    controller_.checkPassword();
    controller_.passwordSheetEnded(SheetButton::cancel, "Secret pw");
    EXPECT_EQ(reported_, std::vector<std::string>{"Dismissed password alert."});
    EXPECT_EQ(presenter_.quits, 1);
    EXPECT_TRUE(presenter_.alerts.empty());
}

TEST_F(ViewControllerGate, NoVisibleWindowQuitsAtOnce) {
    gateOn();
    presenter_.windowVisible = false;
    controller_.checkPassword();
    EXPECT_EQ(presenter_.quits, 1);
    EXPECT_TRUE(presenter_.sheets.empty());
}

TEST_F(ViewControllerGate, CancelInTheWindowQuitsWithoutRunningAnything) {
    controller_.cancel();
    EXPECT_EQ(presenter_.quits, 1);
    EXPECT_EQ(runner_.runs, 0);
}

}  // namespace
}  // namespace corvane::uninstaller
