#include "platform/ui/qt/QtChoiceBox.h"

#include <QWheelEvent>

namespace corvane::ui::qt {

QtChoiceBox::QtChoiceBox(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void QtChoiceBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus()) {
        QComboBox::wheelEvent(event);
        return;
    }
    event->ignore();
}

}  // namespace corvane::ui::qt
