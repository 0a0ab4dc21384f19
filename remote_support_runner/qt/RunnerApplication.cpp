#include "remote_support_runner/qt/RunnerApplication.h"

#include <QApplication>

namespace corvane::runner::qt {

void configureRunnerApplication(QApplication& application) {
    application.setQuitOnLastWindowClosed(false);
}

}  // namespace corvane::runner::qt
