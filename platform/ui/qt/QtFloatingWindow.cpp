#include "platform/ui/qt/QtFloatingWindow.h"

#include <QCloseEvent>
#include <QPropertyAnimation>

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

}  // namespace corvane::ui::qt
