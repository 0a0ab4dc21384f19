#include "platform/ui/qt/QtModernAlertButton.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane::ui::qt {

namespace {

constexpr int kPressMilliseconds = 100;
constexpr qreal kPressedOpacity = 0.8;
constexpr qreal kPressedScale = 0.98;
constexpr qreal kLabelPointSize = 15;

}  // namespace

QtModernAlertButton::QtModernAlertButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), pressAnimation_(this, "pressProgress") {
    setText(text);
    QFont label = font();
    label.setPointSizeF(kLabelPointSize);
    label.setWeight(QFont::Medium);
    setFont(label);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    pressAnimation_.setDuration(kPressMilliseconds);
    pressAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(this, &QAbstractButton::pressed, this, [this] { animatePressTo(1); });
    connect(this, &QAbstractButton::released, this, [this] { animatePressTo(0); });
}

void QtModernAlertButton::animatePressTo(qreal progress) {
    pressAnimation_.stop();
    pressAnimation_.setStartValue(pressProgress_);
    pressAnimation_.setEndValue(progress);
    pressAnimation_.start();
}

void QtModernAlertButton::setPressProgress(qreal progress) {
    pressProgress_ = progress;
    update();
}

qreal QtModernAlertButton::fillOpacity() const {
    return 1 - (1 - kPressedOpacity) * pressProgress_;
}

qreal QtModernAlertButton::scale() const {
    return 1 - (1 - kPressedScale) * pressProgress_;
}

QSize QtModernAlertButton::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(text()) + 2 * kHeight, kHeight);
}

void QtModernAlertButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.translate(-centre);

    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(fillOpacity());
    painter.fillPath(capsule, fill);

    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace corvane::ui::qt
