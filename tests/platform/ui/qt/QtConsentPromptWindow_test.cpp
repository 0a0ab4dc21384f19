#include "platform/ui/qt/QtConsentPromptWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "Corvane_Agent/remote_support/RemoteSupportPromptVC.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/qt/QtWindowLayer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane::ui::qt {
namespace {

using remote_support::RemoteSupportPromptVC;

class ConsentPromptAnswers : public remote_support::RemoteSupportPromptVCDelegate {
  public:
    void setCurrentPromptOption(remote_support::RemoteSupportPromptOptions option) override {
        calls.push_back("store " + std::string(remote_support::rawValue(option)));
    }
    void setPromptStatusNow(RemoteSupportPromptDisplayStatus) override {}
    void startRemoteSupportSession() override { calls.push_back("start"); }
    void sendPromptResponse(const std::string& code) override { calls.push_back("send " + code); }
    std::vector<std::string> calls;
};

class ConsentPromptWindowTest : public ::testing::Test {
  protected:
    ConsentPromptWindowTest() { previousDefaults_ = UserDefaults::setStandard(nullptr); }
    ~ConsentPromptWindowTest() override {
        delete promptWindow().data();
        UserDefaults::setStandard(previousDefaults_);
    }

    QPointer<QtConsentPromptWindow> promptWindow() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = dynamic_cast<QtConsentPromptWindow*>(widget);
                window && window->isVisible()) {
                return window;
            }
        }
        return nullptr;
    }
    void settle() {
        MainRunLoop::runPending();
        QApplication::processEvents();
    }
    QPushButton* button(const QString& text) const {
        for (auto* candidate : promptWindow()->findChildren<QPushButton*>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }

    corvane::testing::TempRoot root_;
    std::shared_ptr<UserDefaults> previousDefaults_;
    ManualClock clock_;
    std::shared_ptr<ConsentPromptAnswers> answers_ = std::make_shared<ConsentPromptAnswers>();
    QtWindowLayer layer_{clock_, DispatchQueue::main(), "Corvane Agent", [] {
                             auto* window = new QWidget;
                             window->setWindowTitle("Corvane Agent");
                             return window;
                         }};
};

TEST_F(ConsentPromptWindowTest, ClickThroughThePrompt) {
    ASSERT_TRUE(layer_.showMainWindow());
    auto prompt = std::make_shared<RemoteSupportPromptVC>(clock_, answers_);
    layer_.presentRemoteSupportPrompt(prompt);
    prompt->open();
    prompt.reset();  // the window keeps it
    settle();

    QPointer<QtConsentPromptWindow> window = promptWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(window->windowTitle(), "Auto Dismissal (20)");
    const auto radios = window->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 4);
    EXPECT_EQ(radios[0]->group(), radios[3]->group()) << "one group";
    EXPECT_TRUE(radios[0]->isChecked()) << "allow this time preselected";
    ASSERT_TRUE(button("OK") && button("Cancel"));
    corvane::testing::saveScreenshot(*window, "remote_support_prompt_20");

    clock_.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(window->windowTitle(), "Auto Dismissal (19)");

    window->close();
    settle();
    EXPECT_TRUE(window && window->isVisible()) << "the close control does nothing";

    radios[3]->click();
    settle();
    EXPECT_EQ(radios[3]->text(), "Deny till reboot");
    EXPECT_TRUE(radios[3]->isChecked());
    corvane::testing::saveScreenshot(*window, "remote_support_prompt_deny_till_reboot");

    button("OK")->click();
    settle();
    EXPECT_EQ(answers_->calls, (std::vector<std::string>{"store DenyTillReboot", "send RS:PD"}));
    EXPECT_FALSE(promptWindow());
}

}  // namespace
}  // namespace corvane::ui::qt
