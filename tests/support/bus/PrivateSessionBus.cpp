#include "tests/support/bus/PrivateSessionBus.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

#include <QDBusError>
#include <QDeadlineTimer>
#include <QFile>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_LEAK_CHECK 1
#endif
#endif
#ifdef CORVANE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace corvane::testing {

namespace {

// Generous: the daemon starts in milliseconds, but the machine may be busy.
constexpr int kDaemonStartMilliseconds = 20000;
constexpr int kDaemonStopMilliseconds = 5000;

// Only what the tests need: anyone may own any name and send anything. No service directories,
// so no real notification service can be started on demand.
QByteArray configuration(const QString& folder) {
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(folder)
        .toUtf8();
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    if (!folder_.isValid()) {
        ADD_FAILURE() << "no temporary folder for the bus";
        return;
    }
    const QString configPath = folder_.filePath("bus.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(configuration(folder_.path())) < 0) {
        ADD_FAILURE() << "cannot write " << configPath.toStdString();
        return;
    }
    config.close();

    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test killed on its time-out must not leave the daemon behind.
    daemon_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.start("dbus-daemon", {"--config-file=" + configPath, "--nofork", "--print-address=1"});
    const QDeadlineTimer deadline(kDaemonStartMilliseconds);
    while (!daemon_.canReadLine()) {
        if (deadline.hasExpired() ||
            !daemon_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            ADD_FAILURE() << "dbus-daemon did not report its address: "
                          << daemon_.errorString().toStdString();
            return;
        }
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    for (const QString& name : connectionNames_) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(kDaemonStopMilliseconds)) {
            daemon_.kill();
            daemon_.waitForFinished(kDaemonStopMilliseconds);
        }
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& role) {
    // Connection names are process-wide; one per bus and role.
    const QString name = role + "@" + address_;
    connectionNames_ << name;
    // The first connection of a process makes Qt's connection manager, a thread that lives as long
    // as the process; a process that ends while that thread winds down showed the leak check an
    // unreferenced thread object. Nothing made here is the test's to free.
    QDBusConnection connection = [&] {
#ifdef CORVANE_LEAK_CHECK
        __lsan::ScopedDisabler outsideTheLeakCheck;
#endif
        return QDBusConnection::connectToBus(address_, name);
    }();
    EXPECT_TRUE(connection.isConnected())
        << role.toStdString() << ": " << connection.lastError().message().toStdString();
    return connection;
}

}  // namespace corvane::testing
