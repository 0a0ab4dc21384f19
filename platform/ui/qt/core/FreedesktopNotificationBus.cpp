#include "platform/ui/qt/core/FreedesktopNotificationBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/ui/NotificationLimits.h"

namespace corvane::ui::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

int callTimeoutMilliseconds() {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(notification_limits::kBusCallTimeout)
            .count());
}

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

Error errorOf(const QDBusMessage& reply) {
    // Some services refuse with a name alone.
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return Error{reply.errorName().toStdString(), 0, text.toStdString()};
}

std::optional<Error> outcomeOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return errorOf(reply);
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

// The Qt side: lives on the thread that made it, makes the calls there and receives the
// service's signals there.
class NotificationEndpoint : public QObject {
    Q_OBJECT

  public:
    using Done = std::function<void(const QDBusMessage& reply)>;

    explicit NotificationEndpoint(const QDBusConnection& connection) : connection_(connection) {
        connection_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                            SLOT(actionInvoked(uint, QString)));
        connection_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                            SLOT(notificationClosed(uint, uint)));
    }

    // From any thread.
    void call(QDBusMessage message, Done done) {
        QMetaObject::invokeMethod(
            this,
            [this, message = std::move(message), done = std::move(done)]() mutable {
                callHere(message, std::move(done));
            },
            Qt::QueuedConnection);
    }

    void setHandlers(NotificationBus::SignalHandlers handlers) {
        std::lock_guard lock(mutex_);
        handlers_ = std::make_shared<const NotificationBus::SignalHandlers>(std::move(handlers));
    }

  private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey) {
        if (const auto handlers = currentHandlers(); handlers->actionInvoked) {
            handlers->actionInvoked(id, actionKey.toStdString());
        }
    }
    void notificationClosed(uint id, uint reason) {
        if (const auto handlers = currentHandlers(); handlers->notificationClosed) {
            handlers->notificationClosed(id, static_cast<BusCloseReason>(reason));
        }
    }

  private:
    void callHere(const QDBusMessage& message, Done done) {
        const QDBusPendingCall pending = connection_.asyncCall(message, callTimeoutMilliseconds());
        // Without a connection the call ends at once, and a watcher would never report it.
        if (pending.isFinished()) {
            done(pending.reply());
            return;
        }
        // Not a child of this object: a call made before the bus went still reports after this
        // object is gone.
        auto* watcher = new QDBusPendingCallWatcher(pending, nullptr);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, done = std::move(done)]() mutable {
                             watcher->deleteLater();
                             const Done report = std::exchange(done, nullptr);
                             report(watcher->reply());
                         });
    }

    std::shared_ptr<const NotificationBus::SignalHandlers> currentHandlers() {
        std::lock_guard lock(mutex_);
        return handlers_;
    }

    QDBusConnection connection_;  // used on this object's thread only
    std::mutex mutex_;
    std::shared_ptr<const NotificationBus::SignalHandlers> handlers_ =  // guarded by mutex_
        std::make_shared<const NotificationBus::SignalHandlers>();
};

}  // namespace detail

FreedesktopNotificationBus::FreedesktopNotificationBus(const QDBusConnection& connection)
    : endpoint_(new detail::NotificationEndpoint(connection)) {}

FreedesktopNotificationBus::~FreedesktopNotificationBus() {
    endpoint_->deleteLater();
}

void FreedesktopNotificationBus::getServerInformation(
    std::function<void(std::optional<Error>)> reply) {
    endpoint_->call(
        methodCall(QStringLiteral("GetServerInformation")),
        [reply = std::move(reply)](const QDBusMessage& answer) { reply(outcomeOf(answer)); });
}

void FreedesktopNotificationBus::notify(BusNotification notification,
                                        std::function<void(Result<std::uint32_t>)> reply) {
    QStringList actions;
    for (const auto& action : notification.actions) {
        actions << QString::fromStdString(action);
    }
    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    message << QString::fromStdString(notification.appName)
            << static_cast<uint>(notification.replacesId) << QString()
            << QString::fromStdString(notification.summary)
            << QString::fromStdString(notification.body) << actions << QVariantMap()
            << static_cast<int>(notification.expireTimeout);
    endpoint_->call(std::move(message), [reply = std::move(reply)](const QDBusMessage& answer) {
        if (answer.type() == QDBusMessage::ErrorMessage) {
            reply(errorOf(answer));
            return;
        }
        const QList<QVariant> arguments = answer.arguments();
        if (arguments.size() != 1 || arguments[0].metaType().id() != QMetaType::UInt) {
            reply(Error{kInterface.toStdString(), 0, "Notify answered without an id"});
            return;
        }
        reply(arguments[0].toUInt());
    });
}

void FreedesktopNotificationBus::closeNotification(
    std::uint32_t id, std::function<void(std::optional<Error>)> reply) {
    QDBusMessage message = methodCall(QStringLiteral("CloseNotification"));
    message << static_cast<uint>(id);
    endpoint_->call(std::move(message), [reply = std::move(reply)](const QDBusMessage& answer) {
        reply(outcomeOf(answer));
    });
}

void FreedesktopNotificationBus::setSignalHandlers(SignalHandlers handlers) {
    endpoint_->setHandlers(std::move(handlers));
}

}  // namespace corvane::ui::qt

#include "FreedesktopNotificationBus.moc"
