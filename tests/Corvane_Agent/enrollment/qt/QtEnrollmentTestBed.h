#pragma once

#include <QApplication>
#include <QWidget>
#include <chrono>

#include "Corvane_Agent/enrollment/qt/QtEnrollmentWindow.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentWindowTestBed.h"
#include "tests/support/qt/QtTestSupport.h"

// The enrollment window's widgets on the end-to-end bed: a main window on screen, and the
// presenter that opens the enrollment window over it with a model over the bed.
namespace corvane::testing {

// Runs what the main queue and Qt hold until both are idle; dialogs that closed are deleted.
inline void settleWidgets() {
    processEventsUntil([] { return MainRunLoop::runPending() == 0; },
                       std::chrono::milliseconds(300));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class QtEnrollmentTestBed : public EnrollmentWindowTestBed {
  protected:
    QtEnrollmentTestBed() {
        mainWindow_.setWindowTitle(QStringLiteral("Corvane Agent"));
        mainWindow_.resize(720, 480);
        mainWindow_.show();
    }
    ~QtEnrollmentTestBed() override {
        delete presenter_.window();
        settleWidgets();
        drainWindow();
    }

    ui::qt::QtEnrollmentWindow& open() {
        ui::qt::QtEnrollmentWindow* window = presenter_.present(&mainWindow_);
        window->resize(560, 460);
        settleWidgets();
        return *window;
    }

    QWidget mainWindow_;
    ui::qt::QtEnrollmentPresenter presenter_{[this](EnrollmentWindowPresenter& presenter) {
        window_ = EnrollViewController::create(collaborators(presenter));
        return window_;
    }};
};

}  // namespace corvane::testing
