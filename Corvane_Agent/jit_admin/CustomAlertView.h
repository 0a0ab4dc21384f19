#pragma once

#include <functional>
#include <string>

#include "platform/ui/ControlState.h"
#include "platform/ui/FloatingWindows.h"

// The floating alert's card: the title, the message (no line at all when it is empty) and "OK",
// which runs `onDismiss` once. It comes up invisible and turns visible when it has appeared, which
// is when the toolkit grows and fades it in.
//
// Thread-safety: main thread only.
namespace corvane::jit {

class CustomAlertView : public ui::AlertCardModel {
  public:
    static constexpr const char* kOkTitle = "OK";

    CustomAlertView(std::string title, std::string message, std::function<void()> onDismiss);

    const ui::ControlState& title() const override { return title_; }
    const ui::ControlState& message() const override { return message_; }
    const ui::ControlState& okButton() const override { return okButton_; }
    bool isVisible() const override { return isVisible_; }
    void setChangeObserver(ui::ChangeObserver observer) override;
    void cardDidAppear() override;
    // Only the first press dismisses.
    void okPressed() override;

  private:
    ui::ControlState title_;
    ui::ControlState message_;
    ui::ControlState okButton_;
    bool isVisible_ = false;
    std::function<void()> onDismiss_;
    ui::ChangeObserver observer_;
};

}  // namespace corvane::jit
