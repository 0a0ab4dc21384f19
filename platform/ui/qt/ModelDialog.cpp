#include "platform/ui/qt/ModelDialog.h"

namespace corvane::ui::qt {

ModelDialog::ModelDialog(QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}

void ModelDialog::dismiss() {
    dismissing_ = true;
    close();
}

void ModelDialog::reject() {
    if (dismissing_) {
        QDialog::reject();
    } else if (cancel_) {
        cancel_();
    }
}

}  // namespace corvane::ui::qt
