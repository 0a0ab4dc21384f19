#include "platform/ui/qt/QtChoiceBox.h"

#include <QPainter>
#include <QWheelEvent>

namespace corvane::ui::qt {

namespace {

// The focus frame: a line this wide, inside the box's edge, with the style's rounding.
constexpr qreal kFocusFrameWidth = 2;
constexpr qreal kFocusFrameRadius = 3;

}  // namespace

QtChoiceBox::QtChoiceBox(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void QtChoiceBox::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void QtChoiceBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = kFocusFrameWidth / 2;
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kFocusFrameWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                            kFocusFrameRadius, kFocusFrameRadius);
}

}  // namespace corvane::ui::qt
