#pragma once

#include <QDialog>
#include <functional>

namespace corvane::ui::qt {

// A dialog whose closing belongs to its view model: Escape and the window's close button run the
// model's cancel action, and the dialog goes only when the model dismisses it. Window-modal over
// its parent; it deletes itself once closed.
//
// Thread-safety: main thread only.
class ModelDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ModelDialog(QWidget* parent);

    // The model's cancel action; none: Escape and the close button do nothing.
    void setCancelAction(std::function<void()> cancel) { cancel_ = std::move(cancel); }
    // Closes the dialog (later deleted) without asking the model.
    void dismiss();

    void reject() override;

  private:
    std::function<void()> cancel_;
    bool dismissing_ = false;
};

}  // namespace corvane::ui::qt
