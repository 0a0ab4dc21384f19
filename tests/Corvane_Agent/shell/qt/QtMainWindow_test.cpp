#include "Corvane_Agent/shell/qt/QtMainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/UninstallerPassword.h"
#include "Corvane_Agent/shell/qt/TabAlertDialogs.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane {
namespace {

using shell::qt::QtMainWindow;
using Labels = std::vector<std::string>;

const Labels kWithJIT = {"Status", "Settings", "App Store", "Corvane JIT Admin"};
const Labels kFixedTabs = {"Status", "Settings", "App Store"};

// Derived once: the derivation is slow on purpose.
const std::string& storedPassword() {
    static const std::string hash = uninstaller_password::hashText("s3cret").value();
    return hash;
}

QPushButton* buttonTitled(QWidget& dialog, const QString& title) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

class MainWindowWidgetTest : public testing::SettingsTest {
  protected:
    ~MainWindowWidgetTest() override {
        window_.reset();
        testing::processEventsUntil([] { return MainRunLoop::runPending() == 0; });
    }

    // The window shown and active, as the window layer leaves it.
    QtMainWindow& open() {
        window_ = std::make_unique<QtMainWindow>(
            QtMainWindow::Collaborators{placeholderPages(), preferences(), DispatchQueue::main()});
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        window_->show();
        window_->activateWindow();
        waitUntilActive();
        return *window_;
    }
    // As it is for a user who clicks the window.
    void waitUntilActive() {
        EXPECT_TRUE(testing::processEventsUntil(
            [this] { return QApplication::activeWindow() == window_.get(); }));
    }
    QtMainWindow& window() { return *window_; }

    // A click on the tab, as the user makes it.
    void clickTab(int index) {
        QTabBar& bar = window_->tabBar();
        const QPointF at = bar.tabRect(index).center();
        const QPointF global = bar.mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&bar, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&bar, &release);
    }
    Labels barLabels() const {
        Labels labels;
        for (int index = 0; index < window_->tabBar().count(); ++index) {
            labels.push_back(window_->tabBar().tabText(index).toStdString());
        }
        return labels;
    }
    std::string barSelection() const {
        return window_->tabBar().tabText(window_->tabBar().currentIndex()).toStdString();
    }
    std::string shownPage() const {
        return window_->pages().currentWidget()->objectName().toStdString();
    }
    // Answered dialogs are deleted later, by an event loop that tests do not run.
    template <typename Dialog>
    Dialog* openDialog(const char* name) const {
        for (Dialog* dialog : window_->findChildren<Dialog*>(name)) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }
    QDialog* openSheet() const { return openDialog<QDialog>(shell::qt::kPasswordSheetName); }
    QMessageBox* openAlert() const { return openDialog<QMessageBox>(shell::qt::kTabAlertName); }
    void enablePassword() {
        preferences().set("EnableUninstallerPassword", PlistValue(true));
        preferences().set("Password", PlistValue(storedPassword()));
    }
    // Types into the open sheet and answers it with the button `title`.
    void answerSheet(const char* password, const char* title) {
        QDialog* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QLineEdit*>(shell::qt::kPasswordFieldName)->setText(password);
        buttonTitled(*sheet, title)->click();
        ASSERT_TRUE(testing::processEventsUntil([this] { return openSheet() == nullptr; }));
    }

  private:
    std::unique_ptr<QtMainWindow> window_;
};

TEST_F(MainWindowWidgetTest, EachTabShowsItsPage) {
    open();
    EXPECT_EQ(window().windowTitle(), "Corvane Agent");
    ASSERT_EQ(barLabels(), kWithJIT);
    const struct {
        const char* page;
        const char* screenshot;
    } tabs[] = {
        {"StatusTabViewController", "main_window_status"},
        {"SettingsTabViewController", "main_window_settings"},
        {"AppStoreViewController", "main_window_app_store"},
        {"CorvaneJITAdminController", "main_window_jit_admin"},
    };
    for (int index = 3; index >= 0; --index) {
        clickTab(index);
        EXPECT_EQ(window().tabBar().currentIndex(), index);
        EXPECT_EQ(window().tabs().indexOfSelectedTabViewItem(), static_cast<std::size_t>(index));
        EXPECT_EQ(shownPage(), tabs[index].page);
        testing::saveScreenshot(window(), tabs[index].screenshot);
    }

    preferences().set("IsJITAccesHidden", PlistValue("True"));
    open();
    EXPECT_EQ(barLabels(), kFixedTabs);
    EXPECT_EQ(barSelection(), "Status");
    testing::saveScreenshot(window(), "main_window_without_jit_admin");
}

TEST_F(MainWindowWidgetTest, JustInTimeTabFollowsThePreferenceWhileOpen) {
    open();
    clickTab(3);
    ASSERT_EQ(barSelection(), "Corvane JIT Admin");

    preferences().set("IsJITAccesHidden", PlistValue("True"));
    ASSERT_TRUE(testing::processEventsUntil([this] { return barLabels() == kFixedTabs; }));
    EXPECT_EQ(barSelection(), "Status");
    EXPECT_EQ(shownPage(), "StatusTabViewController");
    EXPECT_EQ(window().pages().count(), 1) << "the removed tab's page goes with it";

    preferences().set("IsJITAccesHidden", PlistValue("False"));
    ASSERT_TRUE(testing::processEventsUntil([this] { return barLabels() == kWithJIT; }));
    EXPECT_EQ(barSelection(), "Status");
    clickTab(3);
    EXPECT_EQ(shownPage(), "CorvaneJITAdminController");
}

TEST_F(MainWindowWidgetTest, SettingsBehindThePasswordOpensTheSheetAndKeepsTheBar) {
    enablePassword();
    open();
    clickTab(1);
    EXPECT_EQ(barSelection(), "Status");
    EXPECT_EQ(shownPage(), "StatusTabViewController");
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window());
    const QString texts = [sheet] {
        QString all;
        for (const QLabel* label : sheet->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                all += label->text() + "\n";
            }
        }
        return all;
    }();
    EXPECT_EQ(texts, "Password Required\nPlease enter correct password to access the settings.\n");
    const auto* field = sheet->findChild<QLineEdit*>(shell::qt::kPasswordFieldName);
    EXPECT_EQ(field->size(), QSize(240, 22));
    EXPECT_EQ(field->placeholderText(), "Enter password");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    ASSERT_NE(buttonTitled(*sheet, "Cancel"), nullptr);
    EXPECT_TRUE(buttonTitled(*sheet, "OK")->isDefault());
    testing::saveScreenshot(*sheet, "password_sheet");

    ASSERT_NO_FATAL_FAILURE(answerSheet("s3cret", "Cancel"));
    EXPECT_EQ(barSelection(), "Status");
    EXPECT_TRUE(log_->contains("Dismissed password alert."));

    waitUntilActive();

    clickTab(1);
    ASSERT_NO_FATAL_FAILURE(answerSheet("s3cret", "OK"));
    EXPECT_EQ(barSelection(), "Settings");
    EXPECT_EQ(shownPage(), "SettingsTabViewController");
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_FALSE(log_->contains("s3cret"));
}

TEST_F(MainWindowWidgetTest, WrongPasswordShowsIncorrectPasswordAndReturnsToTheTab) {
    enablePassword();
    open();
    clickTab(2);
    clickTab(1);
    answerSheet("S3cret", "OK");

    QMessageBox* alert = openAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(alert->text(), "Incorrect Password");
    EXPECT_EQ(alert->informativeText(),
              "The password you entered is incorrect.\nPlease try again.");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->defaultButton()->text(), "OK");
    testing::saveScreenshot(*alert, "incorrect_password");
    EXPECT_EQ(barSelection(), "App Store");
    EXPECT_EQ(shownPage(), "AppStoreViewController");

    alert->defaultButton()->click();
    EXPECT_TRUE(testing::processEventsUntil([this] { return openAlert() == nullptr; }));
}

}  // namespace
}  // namespace corvane
