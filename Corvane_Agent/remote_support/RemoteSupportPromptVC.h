#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/ConsentPrompt.h"

namespace corvane::ui {
class WindowLayer;
}

// The consent prompt's view model: four answers as radio buttons, OK and Cancel, and a countdown
// in the window title ("Auto Dismissal (20)" down to "(0)"); when nobody answers in time it
// reports the time-out and closes. The window binds it; its close control does not close it.
//
// Thread-safety: main thread only; the countdown is a main-loop timer on the clock.
namespace corvane::remote_support {

enum class RemoteSupportPromptOptions {
    AllowThisTime,
    AllowTillReboot,
    DenyThisTime,
    DenyTillReboot
};

std::string_view rawValue(RemoteSupportPromptOptions option);
std::optional<RemoteSupportPromptOptions> promptOptionFromRawValue(std::string_view raw);

// Where the prompt's answers go; the prompt holds it weakly and acts only while it is there.
class RemoteSupportPromptVCDelegate {
  public:
    virtual ~RemoteSupportPromptVCDelegate() = default;
    virtual void setCurrentPromptOption(RemoteSupportPromptOptions option) = 0;
    virtual void setPromptStatusNow(corvane::RemoteSupportPromptDisplayStatus status) = 0;
    virtual void startRemoteSupportSession() = 0;
    virtual void sendPromptResponse(const std::string& code) = 0;
};

class RemoteSupportPromptVC : public ui::ConsentPrompt,
                              public std::enable_shared_from_this<RemoteSupportPromptVC> {
  public:
    RemoteSupportPromptVC(Clock& clock, std::weak_ptr<RemoteSupportPromptVCDelegate> delegate);

    // The opening steps, once the window is up: the countdown starts (its first title at once
    // from the main loop), "AllowThisTime" is stored and preselected.
    void open();

    std::string title() const override { return title_; }
    std::string message() const override;
    std::vector<Choice> choices() const override;
    std::optional<int> selectedTag() const override;
    void setWindowHandlers(std::function<void()> changed, std::function<void()> dismiss) override;

    void onChangedRadioOption(int tag) override;
    void onClickBtnOK() override;
    void onClickBtnCancel() override;
    bool windowShouldClose() override { return false; }
    // One countdown step.
    void changeTitle();

    bool isPresented() const { return presented_; }
    std::optional<RemoteSupportPromptOptions> selectedOption() const { return selectedOption_; }

  private:
    void scheduleTick();
    void dismiss();

    Clock& clock_;
    const std::weak_ptr<RemoteSupportPromptVCDelegate> delegate_;
    std::string title_;
    int counterDown_;
    bool presented_ = false;
    bool countTimer_ = false;
    std::optional<RemoteSupportPromptOptions> selectedOption_;
    std::function<void()> changed_;
    std::function<void()> dismissWindow_;
};

// Opens a prompt over the agent's window through `windows`, from the main queue: at once when the
// window is open, otherwise after opening it and kMainWindowSettleTime on `clock`. The delegate
// hears "Displaying" as the prompt opens. Any thread; `windows` none: logged, nothing opens.
void showRemoteSupportPrompt(std::shared_ptr<ui::WindowLayer> windows, Clock& clock,
                             std::weak_ptr<RemoteSupportPromptVCDelegate> delegate);

}  // namespace corvane::remote_support
