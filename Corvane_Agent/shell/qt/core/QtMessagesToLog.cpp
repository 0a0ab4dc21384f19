#include "Corvane_Agent/shell/qt/core/QtMessagesToLog.h"

#include <QString>
#include <QtGlobal>
#include <string>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::shell::qt {

namespace {

QtMessageHandler qtDefaultHandler = nullptr;

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string line = "Qt: " + message.toStdString();
    switch (type) {
        case QtFatalMsg:
            if (qtDefaultHandler != nullptr) {
                qtDefaultHandler(type, context, message);
            }
            return;
        case QtCriticalMsg:
            LOG_ERROR(line);
            return;
        case QtWarningMsg:
            LOG_WARN(line);
            return;
        case QtDebugMsg:
        case QtInfoMsg:
            LOG_INFO(line);
            return;
    }
}

}  // namespace

void sendQtMessagesToTheLog() {
    qtDefaultHandler = qInstallMessageHandler(logQtMessage);
}

}  // namespace corvane::shell::qt
