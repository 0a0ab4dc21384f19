#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The session manager, the service manager and a screen saver as the session source needs them,
// served from one connection of a private bus: logind's manager (sleep and shut-down signals, the
// "sleep" delay lock, "ScheduledShutdown"), seat0 with its active session, the sessions with their
// properties and "Unlock", systemd's queued jobs, and the screen saver's "ActiveChanged". Served
// on the main thread while the test processes Qt events; the lock's state may be read from any
// thread.
namespace corvane::testing {

class FakeLogind : public QDBusVirtualObject {
  public:
    struct Session {
        QString name;
        QString sessionClass = "user";
        bool active = true;
        bool lockedHint = false;
        QString type = "";
        QString display = "";
        uint leader = 0;
        uint uid = 0;
    };

    // Takes the three names on `connection`; fails the current test when it cannot.
    explicit FakeLogind(QDBusConnection connection);
    ~FakeLogind() override;

    void addSession(const QString& id, Session session);
    // "" leaves seat0 without an active session; `hasSeat` false removes seat0 altogether.
    void setActiveSession(const QString& id);
    void setHasSeat(bool hasSeat);
    // Changes a session property and announces it.
    void setSessionProperty(const QString& id, const QString& name, const QVariant& value);
    void emitUnlock(const QString& id);
    void emitPrepareForSleep(bool start);
    void emitPrepareForShutdown(bool start);
    void emitScreenSaverActive(bool active);

    // Units of systemd's queued jobs; `answers` false leaves "ListJobs" unanswered until the next
    // change of the jobs (an answer that comes too late).
    void setJobs(QStringList units, bool answers = true);
    void setScheduledShutdown(const QString& what);

    // How many delay locks were taken, and whether one is still held by its taker.
    int locksTaken() const;
    bool lockHeld() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    QString sessionPath(const QString& id) const;
    QDBusMessage jobsReply(const QDBusMessage& call) const;
    void propertiesChanged(const QString& path, const QString& interface,
                           const QVariantMap& changed, const QStringList& invalidated);
    QVariantMap propertiesOf(const QString& path, const QString& interface) const;

    QDBusConnection connection_;
    std::map<QString, Session> sessions_;
    QString activeSession_;
    bool hasSeat_ = true;
    QStringList jobs_;
    bool jobsAnswered_ = true;
    std::vector<QDBusMessage> unanswered_;
    QString scheduledShutdown_;
    mutable std::mutex lockMutex_;
    std::vector<int> lockReadEnds_;  // guarded by lockMutex_
};

}  // namespace corvane::testing
