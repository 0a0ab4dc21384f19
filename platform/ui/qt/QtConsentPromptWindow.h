#pragma once

#include <QDialog>
#include <memory>

#include "platform/ui/ConsentPrompt.h"

class QButtonGroup;

// The remote-support consent prompt on Qt Widgets: the prompt's choices as radio buttons of one
// group, OK and Cancel, and the countdown in the window title. The window's close control asks
// the prompt, which keeps it open; only the prompt closes it. Main thread only; the window holds
// the prompt and deletes itself once closed.
namespace corvane::ui::qt {

class QtConsentPromptWindow : public QDialog {
  public:
    QtConsentPromptWindow(std::shared_ptr<ConsentPrompt> prompt, QWidget* parent);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void refresh();

    const std::shared_ptr<ConsentPrompt> prompt_;
    QButtonGroup* choices_;
    bool dismissed_ = false;
};

}  // namespace corvane::ui::qt
