#include "platform/ui/qt/QtWarningAlert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "Corvane_Agent/login_plugin/ConditionalAccessRules.h"
#include "Corvane_Agent/login_plugin/OSLoginConditionalAccess.h"
#include "Corvane_Agent/login_plugin/RestartAlert.h"
#include "platform/ui/qt/QtWindowLayer.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/qt/QtTestSupport.h"

// The restart alert of conditional access on Qt: a warning sheet on the main window (modal
// without one) with "Alert!!!", the warning's text and "OK" on Return, with screenshots of the
// one-entry and the two-entry text.
namespace corvane::ui::qt {
namespace {

class WarningAlertOnQt : public ::testing::Test {
  protected:
    ~WarningAlertOnQt() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == kWarningAlertName) {
                delete widget;
            }
        }
        corvane::testing::settleWindows();
    }
    QMessageBox* present(std::vector<std::string> message, double staticTime,
                         AlertPresentation presentation) {
        layer_.presentWarningAlert(
            std::make_shared<login::RestartAlert>(message, staticTime, presentation), presentation);
        corvane::testing::settleWindows();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == kWarningAlertName && widget->isVisible()) {
                return dynamic_cast<QMessageBox*>(widget);
            }
        }
        return nullptr;
    }

    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    ManualClock clock_;
    QtWindowLayer layer_{
        clock_, DispatchQueue::main(), login::OSLoginConditionalAccess::kMainWindowTitle, [] {
            auto* window = new QWidget;
            window->setWindowTitle(login::OSLoginConditionalAccess::kMainWindowTitle);
            window->resize(640, 420);
            return window;
        }};
};

TEST_F(WarningAlertOnQt, OneEntryTextAsASheetThatReturnDismisses) {
    ASSERT_TRUE(layer_.showMainWindow());
    QPointer<QMessageBox> box = present(login::ipViolationMessage(), 5, AlertPresentation::sheet);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal) << "a sheet of the main window";
    ASSERT_TRUE(box->parentWidget());
    EXPECT_EQ(box->parentWidget()->windowTitle(), "Corvane Agent");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), "Alert!!!");
    EXPECT_EQ(box->informativeText().toStdString(), login::ipViolationMessage().front());
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), "OK");
    EXPECT_EQ(box->defaultButton(), box->buttons().front()) << "Return presses OK";
    corvane::testing::saveScreenshot(*box, "restart_alert_one_entry");

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    corvane::testing::settleWindows();
    EXPECT_FALSE(box) << "closed and deleted";
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Ok pressed true"));
}

TEST_F(WarningAlertOnQt, TwoEntryTextWithoutAMainWindowIsApplicationModal) {
    QPointer<QMessageBox> box =
        present({"Your account has been disabled. The system will restart in ",
                 login::OSLoginConditionalAccess::kCommonMessage},
                60, AlertPresentation::modal);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->informativeText(),
              "Your account has been disabled. The system will restart in 60 seconds. Please "
              "save your work to avoid losing any data.");
    corvane::testing::saveScreenshot(*box, "restart_alert_two_entries");

    box->buttons().front()->click();
    corvane::testing::settleWindows();
    EXPECT_FALSE(box);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Ok pressed true"));
}

}  // namespace
}  // namespace corvane::ui::qt
