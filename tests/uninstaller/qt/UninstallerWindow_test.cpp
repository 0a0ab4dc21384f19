#include "uninstaller/qt/UninstallerWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempRoot.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tests/uninstaller/UninstallerFixtures.h"
#include "uninstaller/PasswordGate.h"

namespace corvane::uninstaller::qt {
namespace {

void pressReturn(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

class UninstallerWindowShown : public ::testing::Test {
  protected:
    UninstallerWindowShown() {
        corvane::testing::writeAgentPreferences(
            suiteFile(), {{"EnableUninstallerPassword", PlistValue("1")},
                          {"Password", PlistValue(corvane::testing::kStoredHashOfSecret)}});
        window_.bind(controller_);
        window_.showCentred();
    }

    // Types `password` into the sheet and confirms it with Return.
    void confirmWith(const QString& password) {
        auto* field = window_.passwordSheet()->findChild<QLineEdit*>(kPasswordFieldName);
        ASSERT_NE(field, nullptr);
        field->setText(password);
        pressReturn(field);
    }

    corvane::testing::TempRoot root_;
    process::SystemProcessRunner runner_{Clock::system()};
    int quits_ = 0;
    std::vector<std::string> reported_;
    UninstallerWindow window_{[this] { ++quits_; }};
    ViewController controller_{{
        .presenter = window_,
        .runner = runner_,
        .suiteFile = suiteFile(),
        .script = corvane::testing::installUninstaller(root_.path()).parent_path().parent_path() /
                  "Resources" / "uninstall.sh",
        .root = root_.path(),
        .report = [this](std::string_view line) { reported_.emplace_back(line); },
    }};
};

TEST_F(UninstallerWindowShown, OpensInTheMiddleOfTheScreenWithTheAgentBundlesIcon) {
    const QRect area = window_.screen()->availableGeometry();
    EXPECT_LE(std::abs(window_.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(window_.geometry().center().y() - area.center().y()), 1);
    EXPECT_EQ(agentBundleIcon("/Applications/Corvane Agent.app/Contents/uninstall/"
                              "Uninstall Corvane Agent.app/Contents/MacOS/Uninstall Corvane Agent"),
              "/Applications/Corvane Agent.app/Contents/Resources/AppIcon.png");
}

TEST_F(UninstallerWindowShown, WrongPasswordShowsTheAlertAndItsOkQuits) {
    corvane::testing::saveScreenshot(window_, "uninstaller-window");
    controller_.checkPassword();
    QDialog* sheet = window_.passwordSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), &window_);
    auto* field = sheet->findChild<QLineEdit*>(kPasswordFieldName);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "Enter password");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->size(), QSize(240, 22));
    corvane::testing::saveScreenshot(*sheet, "uninstaller-password-sheet");

    confirmWith("secret pw");
    ASSERT_TRUE(corvane::testing::processEventsUntil([&] { return window_.messageAlert(); }));
    QMessageBox* alert = window_.messageAlert();
    EXPECT_EQ(alert->text(), "Incorrect Password");
    EXPECT_EQ(alert->informativeText(),
              "The password you entered is incorrect.\nPlease try again.");
    corvane::testing::saveScreenshot(*alert, "uninstaller-incorrect-password");
    EXPECT_EQ(quits_, 0);

    alert->defaultButton()->click();
    EXPECT_TRUE(corvane::testing::processEventsUntil([&] { return quits_ == 1; }));
}

TEST_F(UninstallerWindowShown, RightPasswordLeavesTheWindowUsable) {
    controller_.checkPassword();
    ASSERT_NE(window_.passwordSheet(), nullptr);
    confirmWith("Secret pw");
    EXPECT_TRUE(corvane::testing::processEventsUntil([&] { return controller_.windowUsable(); }));
    EXPECT_EQ(window_.passwordSheet(), nullptr);
    EXPECT_EQ(window_.messageAlert(), nullptr);
    EXPECT_EQ(quits_, 0);

    // The window's own buttons: Cancel quits without running anything.
    window_.findChild<QPushButton*>(kCancelButtonName)->click();
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(reported_.empty());
}

TEST_F(UninstallerWindowShown, SheetCancelIsLoggedAndQuits) {
    controller_.checkPassword();
    ASSERT_NE(window_.passwordSheet(), nullptr);
    window_.passwordSheet()->reject();
    EXPECT_TRUE(corvane::testing::processEventsUntil([&] { return quits_ == 1; }));
    EXPECT_EQ(reported_, std::vector<std::string>{"Dismissed password alert."});
}

// On a desktop without pkexec, Uninstall removes nothing and the window stays, saying why.
TEST_F(UninstallerWindowShown, UninstallWithoutThePromptKeepsTheWindowWithTheCause) {
    controller_.checkPassword();
    confirmWith("Secret pw");
    ASSERT_TRUE(corvane::testing::processEventsUntil([&] { return controller_.windowUsable(); }));
    const std::filesystem::path noPrograms = root_.path() / "no-programs";
    std::filesystem::create_directories(noPrograms);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", noPrograms.c_str(), 1);
    window_.findChild<QPushButton*>(kUninstallButtonName)->click();
    ::setenv("PATH", path.c_str(), 1);

    auto* failure = window_.findChild<QLabel*>(kFailureLabelName);
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text().toStdString(),
              "The administrator prompt (pkexec) is not installed, so the agent cannot be removed: "
              "env: pkexec: No such file or directory");
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(window_.isVisible());
    EXPECT_TRUE(std::filesystem::exists(root_.path() / corvane::testing::kUninstallerBundle));
    corvane::testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    corvane::testing::saveScreenshot(window_, "uninstaller-no-pkexec");
}

}  // namespace
}  // namespace corvane::uninstaller::qt
