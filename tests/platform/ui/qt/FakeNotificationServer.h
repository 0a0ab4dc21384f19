#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// The desktop's notification service as a test needs it: it keeps every request, shows them under
// ids as a real service does (a request that replaces one on screen keeps its id), can refuse the
// next one, and sends the signals of a user's answer. Served on the main thread: its calls are
// taken while the test processes Qt events. Main thread only.
namespace corvane::testing {

class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Request {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;  // under which it was shown
    };

    // Takes the service's name on `connection`; fails the current test when it cannot.
    explicit FakeNotificationServer(const QDBusConnection& connection);
    ~FakeNotificationServer() override;

    // The next "Notify" is answered with this bus error.
    void refuseNext(const QString& errorName, const QString& message);
    // The user clicks the notification `id`, or dismisses it.
    void invokeDefaultAction(uint id);
    void dismiss(uint id);

    const std::vector<Request>& requests() const { return requests_; }
    const std::vector<uint>& closed() const { return closed_; }
    const std::set<uint>& onScreen() const { return onScreen_; }
    int informationRequests() const { return informationRequests_; }

  public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints,
                             int expireTimeout);
    Q_SCRIPTABLE void CloseNotification(uint id);
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version,
                                              QString& specVersion);

  private:
    void emitSignal(const QString& name, const QVariantList& arguments);

    QDBusConnection connection_;
    std::optional<std::pair<QString, QString>> refusal_;
    std::vector<Request> requests_;
    std::vector<uint> closed_;
    std::set<uint> onScreen_;
    uint nextId_ = 1;
    int informationRequests_ = 0;
};

// Counts the "ActionInvoked" signals that reach `connection`, whoever sent them: a test waits on
// it to know that a signal has arrived where the centre listens too.
class ActionSignalProbe : public QObject {
    Q_OBJECT

  public:
    explicit ActionSignalProbe(QDBusConnection connection);
    int count() const { return count_; }

  private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);

  private:
    int count_ = 0;
};

}  // namespace corvane::testing
