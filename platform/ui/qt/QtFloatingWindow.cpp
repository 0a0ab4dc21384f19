#include "platform/ui/qt/QtFloatingWindow.h"

#include <QCloseEvent>
#include <QPropertyAnimation>
#include <cmath>

namespace corvane::ui::qt {

ModelClosedWindow::ModelClosedWindow(Qt::WindowFlags flags) : QWidget(nullptr, flags) {
    setAttribute(Qt::WA_DeleteOnClose);
}

void ModelClosedWindow::closeByModel() {
    closedByModel_ = true;
    close();
}

void ModelClosedWindow::closeEvent(QCloseEvent* event) {
    if (closedByModel_) {
        event->accept();
    } else {
        event->ignore();
    }
}

QtFloatingWindow::QtFloatingWindow(ModelClosedWindow* window) : window_(window) {}

QtFloatingWindow::~QtFloatingWindow() {
    close();
}

void QtFloatingWindow::makeKeyAndOrderFront() {
    if (!window_) {
        return;
    }
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void QtFloatingWindow::animateAlpha(double alpha, std::chrono::milliseconds duration) {
    if (!window_) {
        return;
    }
    auto* animation = new QPropertyAnimation(window_, "windowOpacity", window_);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEndValue(alpha);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QtFloatingWindow::close() {
    if (window_) {
        window_->closeByModel();
    }
}

ScreenRect QtFloatingWindow::frame() const {
    if (!window_) {
        return {};
    }
    const QRect geometry = window_->geometry();
    return {static_cast<double>(geometry.x()), static_cast<double>(geometry.y()),
            static_cast<double>(geometry.width()), static_cast<double>(geometry.height())};
}

void QtFloatingWindow::moveTo(double x, double y) {
    if (window_) {
        window_->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    }
}

}  // namespace corvane::ui::qt
