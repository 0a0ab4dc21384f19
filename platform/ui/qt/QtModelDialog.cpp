#include "platform/ui/qt/QtModelDialog.h"

#include <QPointer>

namespace corvane::ui::qt {

QtModelDialog::QtModelDialog(QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

std::function<void()> QtModelDialog::changedHandler() {
    return [dialog = QPointer<QtModelDialog>(this)] {
        if (dialog) {
            dialog->refresh();
        }
    };
}

std::function<void()> QtModelDialog::dismissHandler() {
    return [dialog = QPointer<QtModelDialog>(this)] {
        if (dialog) {
            dialog->dismissed_ = true;
            dialog->close();
        }
    };
}

void QtModelDialog::reject() {
    close();
}

}  // namespace corvane::ui::qt
