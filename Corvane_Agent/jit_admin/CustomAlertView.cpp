#include "Corvane_Agent/jit_admin/CustomAlertView.h"

#include <utility>

namespace corvane::jit {

CustomAlertView::CustomAlertView(std::string title, std::string message,
                                 std::function<void()> onDismiss)
    : onDismiss_(std::move(onDismiss)) {
    title_.text = std::move(title);
    message_.hidden = message.empty();
    message_.text = std::move(message);
    okButton_.text = kOkTitle;
}

void CustomAlertView::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void CustomAlertView::cardDidAppear() {
    if (isVisible_) {
        return;
    }
    isVisible_ = true;
    if (observer_) {
        observer_(kIsVisible);
    }
}

void CustomAlertView::okPressed() {
    if (auto dismiss = std::exchange(onDismiss_, nullptr)) {
        dismiss();
    }
}

}  // namespace corvane::jit
