#include "tests/platform/ui/qt/FakeLogind.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

namespace corvane::testing {

namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSeatPath = "/org/freedesktop/login1/seat/seat0";
constexpr const char* kSeat = "org.freedesktop.login1.Seat";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";

}  // namespace

// One of systemd's queued jobs, "(usssoo)".
struct FakeJob {
    uint id = 0;
    QString unit;
    QString type;
    QString state;
    QDBusObjectPath job;
    QDBusObjectPath unitPath;
};

QDBusArgument& operator<<(QDBusArgument& argument, const FakeJob& job) {
    argument.beginStructure();
    argument << job.id << job.unit << job.type << job.state << job.job << job.unitPath;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, FakeJob& job) {
    argument.beginStructure();
    argument >> job.id >> job.unit >> job.type >> job.state >> job.job >> job.unitPath;
    argument.endStructure();
    return argument;
}

}  // namespace corvane::testing

Q_DECLARE_METATYPE(corvane::testing::FakeJob)

namespace corvane::testing {

FakeLogind::FakeLogind(QDBusConnection connection) : connection_(std::move(connection)) {
    qDBusRegisterMetaType<FakeJob>();
    qDBusRegisterMetaType<QList<FakeJob>>();
    for (const char* name : {kLogin1, "org.freedesktop.systemd1", "org.freedesktop.ScreenSaver"}) {
        if (!connection_.registerService(name)) {
            ADD_FAILURE() << "cannot own " << name;
        }
    }
    if (!connection_.registerVirtualObject(kManagerPath, this, QDBusConnection::SubPath) ||
        !connection_.registerVirtualObject(kSystemdPath, this)) {
        ADD_FAILURE() << "cannot serve the fake session manager";
    }
}

FakeLogind::~FakeLogind() {
    connection_.unregisterObject(kManagerPath, QDBusConnection::UnregisterTree);
    connection_.unregisterObject(kSystemdPath);
    std::lock_guard lock(lockMutex_);
    for (const int fd : lockReadEnds_) {
        close(fd);
    }
}

QString FakeLogind::sessionPath(const QString& id) const {
    return QString("/org/freedesktop/login1/session/") + id;
}

void FakeLogind::addSession(const QString& id, Session session) {
    sessions_[id] = std::move(session);
}

void FakeLogind::setActiveSession(const QString& id) {
    activeSession_ = id;
    propertiesChanged(kSeatPath, kSeat, {}, {"ActiveSession"});
}

void FakeLogind::setHasSeat(bool hasSeat) {
    hasSeat_ = hasSeat;
    propertiesChanged(kSeatPath, kSeat, {}, {"ActiveSession"});
}

void FakeLogind::setSessionProperty(const QString& id, const QString& name, const QVariant& value) {
    Session& session = sessions_[id];
    if (name == "Active") {
        session.active = value.toBool();
    } else if (name == "LockedHint") {
        session.lockedHint = value.toBool();
    } else if (name == "Class") {
        session.sessionClass = value.toString();
    } else if (name == "Type") {
        session.type = value.toString();
    } else if (name == "Display") {
        session.display = value.toString();
    }
    propertiesChanged(sessionPath(id), kSession, {{name, value}}, {});
}

void FakeLogind::emitUnlock(const QString& id) {
    connection_.send(QDBusMessage::createSignal(sessionPath(id), kSession, "Unlock"));
}

void FakeLogind::emitPrepareForSleep(bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(kManagerPath, kManager, "PrepareForSleep");
    signal << start;
    connection_.send(signal);
}

void FakeLogind::emitPrepareForShutdown(bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(kManagerPath, kManager, "PrepareForShutdown");
    signal << start;
    connection_.send(signal);
}

void FakeLogind::emitScreenSaverActive(bool active) {
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged");
    signal << active;
    connection_.send(signal);
}

void FakeLogind::setJobs(QStringList units, bool answers) {
    for (const QDBusMessage& call : unanswered_) {
        connection_.send(jobsReply(call));
    }
    unanswered_.clear();
    jobs_ = std::move(units);
    jobsAnswered_ = answers;
}

QDBusMessage FakeLogind::jobsReply(const QDBusMessage& call) const {
    QList<FakeJob> jobs;
    uint id = 1;
    for (const QString& unit : jobs_) {
        jobs.push_back({id, unit, "start", "waiting",
                        QDBusObjectPath(QString("/org/freedesktop/systemd1/job/%1").arg(id)),
                        QDBusObjectPath("/org/freedesktop/systemd1/unit/x")});
        ++id;
    }
    return call.createReply(QVariant::fromValue(jobs));
}

void FakeLogind::setScheduledShutdown(const QString& what) {
    scheduledShutdown_ = what;
}

int FakeLogind::locksTaken() const {
    std::lock_guard lock(lockMutex_);
    return static_cast<int>(lockReadEnds_.size());
}

bool FakeLogind::lockHeld() const {
    std::lock_guard lock(lockMutex_);
    if (lockReadEnds_.empty()) {
        return false;
    }
    // The taker holds the only write end: once it lets go, the read end reports a hang-up.
    pollfd fd{lockReadEnds_.back(), POLLIN, 0};
    return poll(&fd, 1, 0) == 0;
}

void FakeLogind::propertiesChanged(const QString& path, const QString& interface,
                                   const QVariantMap& changed, const QStringList& invalidated) {
    QDBusMessage signal = QDBusMessage::createSignal(path, kProperties, "PropertiesChanged");
    signal << interface << changed << invalidated;
    connection_.send(signal);
}

QVariantMap FakeLogind::propertiesOf(const QString& path, const QString& interface) const {
    if (path == kSeatPath && interface == kSeat) {
        QDBusArgument active;
        active.beginStructure();
        active << activeSession_
               << QDBusObjectPath(activeSession_.isEmpty() ? QString("/")
                                                           : sessionPath(activeSession_));
        active.endStructure();
        return {{"ActiveSession", QVariant::fromValue(active)}};
    }
    for (const auto& [id, session] : sessions_) {
        if (path == sessionPath(id) && interface == kSession) {
            QDBusArgument user;
            user.beginStructure();
            user << session.uid
                 << QDBusObjectPath(QString("/org/freedesktop/login1/user/_%1").arg(session.uid));
            user.endStructure();
            return {{"Id", id},
                    {"Name", session.name},
                    {"Type", session.type},
                    {"Display", session.display},
                    {"Leader", session.leader},
                    {"User", QVariant::fromValue(user)},
                    {"Class", session.sessionClass},
                    {"Active", session.active},
                    {"State", session.active ? "active" : "online"},
                    {"LockedHint", session.lockedHint}};
        }
    }
    return {};
}

QString FakeLogind::introspect(const QString&) const {
    return {};
}

bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString path = message.path();
    const QString member = message.member();
    if (message.interface() == kProperties && member == "GetAll") {
        const QString interface = message.arguments().value(0).toString();
        if (path == kSeatPath && !hasSeat_) {
            connection.send(message.createErrorReply("org.freedesktop.login1.NoSuchSeat",
                                                     "No seat 'seat0' known"));
            return true;
        }
        connection.send(message.createReply(QVariant::fromValue(propertiesOf(path, interface))));
        return true;
    }
    if (message.interface() == kProperties && member == "Get" && path == kManagerPath) {
        QDBusArgument scheduled;
        scheduled.beginStructure();
        scheduled << scheduledShutdown_ << qulonglong(0);
        scheduled.endStructure();
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheduled)))));
        return true;
    }
    if (path == kManagerPath && member == "Inhibit") {
        int ends[2];
        if (pipe(ends) != 0) {
            return false;
        }
        {
            QDBusUnixFileDescriptor handed(ends[1]);
            close(ends[1]);
            connection.send(message.createReply(QVariant::fromValue(handed)));
        }
        std::lock_guard lock(lockMutex_);
        lockReadEnds_.push_back(ends[0]);
        return true;
    }
    if (path == kSystemdPath && member == "ListJobs") {
        if (jobsAnswered_) {
            connection.send(jobsReply(message));
        } else {
            unanswered_.push_back(message);
        }
        return true;
    }
    return false;
}

}  // namespace corvane::testing
