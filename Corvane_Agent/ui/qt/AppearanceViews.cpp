#include "Corvane_Agent/ui/qt/AppearanceViews.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPen>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::ui::qt {

namespace {

constexpr int kLightnessMiddle = 128;

}  // namespace

bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < kLightnessMiddle;
}

QColor settingsBackgroundColor(bool dark) {
    return dark ? QColor(49, 48, 46) : QColor(229, 229, 228);
}

SettingScrollViewAppearance::SettingScrollViewAppearance(QWidget* parent)
    : QWidget(parent), dark_(isDarkPalette(QApplication::palette())) {}

void SettingScrollViewAppearance::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange &&
        event->type() != QEvent::ApplicationPaletteChange) {
        return;
    }
    // One palette change reaches a widget more than once; only a change of appearance counts.
    const bool dark = isDarkPalette(QApplication::palette());
    if (dark == dark_) {
        return;
    }
    dark_ = dark;
    LOG_INFO("Appearance change detected in clip view");
    update();
}

void SettingScrollViewAppearance::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), settingsBackgroundColor(isDarkPalette(QApplication::palette())));
}

CustomLineAppearance::CustomLineAppearance(QWidget* parent) : QWidget(parent) {}

void CustomLineAppearance::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    QPen pen(Qt::darkGray);
    pen.setWidth(1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({2, 2});
    pen.setDashOffset(0);
    painter.setPen(pen);
    // Pixel rows are whole: the middle of a view of height h is row h / 2.
    const int middle = height() / 2;
    painter.drawLine(QPointF(0, middle + 0.5), QPointF(width(), middle + 0.5));
}

CustomTextBoxAppearance::CustomTextBoxAppearance(QWidget* parent) : QLineEdit(parent) {
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(
        "QLineEdit, QLineEdit:focus { border: 1px solid lightgray; border-radius: 5px; "
        "padding: 2px 4px; }");
}

}  // namespace corvane::ui::qt
