#include "tests/platform/ui/qt/FakeNotificationServer.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

namespace corvane::testing {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr uint kDismissedByUser = 2;
constexpr uint kClosedByCall = 3;

}  // namespace

FakeNotificationServer::FakeNotificationServer(const QDBusConnection& connection)
    : connection_(connection) {
    EXPECT_TRUE(connection_.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots));
    EXPECT_TRUE(connection_.registerService(kService))
        << connection_.lastError().message().toStdString();
}

FakeNotificationServer::~FakeNotificationServer() {
    connection_.unregisterService(kService);
    connection_.unregisterObject(kPath);
}

void FakeNotificationServer::refuseNext(const QString& errorName, const QString& message) {
    refusal_ = {errorName, message};
}

void FakeNotificationServer::invokeDefaultAction(uint id) {
    onScreen_.erase(id);
    emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
}

void FakeNotificationServer::dismiss(uint id) {
    onScreen_.erase(id);
    emitSignal(QStringLiteral("NotificationClosed"), {id, kDismissedByUser});
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout) {
    if (const auto refusal = std::exchange(refusal_, std::nullopt)) {
        sendErrorReply(refusal->first, refusal->second);
        return 0;
    }
    const uint id = onScreen_.count(replacesId) != 0 ? replacesId : nextId_++;
    onScreen_.insert(id);
    requests_.push_back(
        Request{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
    closed_.push_back(id);
    if (onScreen_.erase(id) != 0) {
        emitSignal(QStringLiteral("NotificationClosed"), {id, kClosedByCall});
    }
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                     QString& specVersion) {
    ++informationRequests_;
    vendor = QStringLiteral("Corvane tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

void FakeNotificationServer::emitSignal(const QString& name, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(kPath, kInterface, name);
    message.setArguments(arguments);
    EXPECT_TRUE(connection_.send(message));
}

ActionSignalProbe::ActionSignalProbe(QDBusConnection connection) {
    EXPECT_TRUE(connection.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"),
                                   this, SLOT(actionInvoked(uint, QString))));
}

void ActionSignalProbe::actionInvoked(uint, const QString&) {
    ++count_;
}

}  // namespace corvane::testing
