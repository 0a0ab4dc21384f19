#include "platform/ui/qt/core/LogindSessionSource.h"

#include <pwd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/QuitRequests.h"

namespace corvane::ui::qt {

namespace detail {

namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSeatPath = "/org/freedesktop/login1/seat/seat0";
constexpr const char* kSeatInterface = "org.freedesktop.login1.Seat";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
// Property reads of the source's own bookkeeping.
constexpr int kReadTimeoutMs = 2000;

std::atomic<int> nextConnection{1};

// The bus named by `variable` at the time of the call (the bus library reads it only once per
// process), else the standard one of `type`.
QDBusConnection connectTo(QDBusConnection::BusType type, const char* variable, const char* role) {
    const QString name =
        QString("corvane.session.%1.%2").arg(role).arg(nextConnection.fetch_add(1));
    const QString address = qEnvironmentVariable(variable);
    QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(type, name)
                                            : QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
    }
    return bus;
}

std::optional<QVariantMap> getAll(const QDBusConnection& bus, const QString& path,
                                  const char* interface, int timeoutMs) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, path, kProperties, "GetAll");
    call << QString(interface);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

// The object path of an "(so)" property value, "" when it is something else.
QString structPath(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) {
        return {};
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    return path.path() == "/" ? QString() : path.path();
}

// The user ID of a "(uo)" property value, none when it is something else.
std::optional<uid_t> structUid(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    uint uid = 0;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> uid >> path;
    argument.endStructure();
    return static_cast<uid_t>(uid);
}

ui::SeatSession seatSessionOf(const QString& path, const std::optional<QVariantMap>& properties) {
    ui::SeatSession session;
    if (!properties) {
        return session;
    }
    session.exists = true;
    session.id = properties->value("Id").toString().toStdString();
    if (session.id.empty()) {
        session.id = path.section('/', -1).toStdString();
    }
    session.sessionClass = properties->value("Class").toString().toStdString();
    session.type = properties->value("Type").toString().toStdString();
    session.display = properties->value("Display").toString().toStdString();
    session.leader = static_cast<pid_t>(properties->value("Leader").toUInt());
    session.uid = structUid(properties->value("User")).value_or(0);
    session.active =
        properties->value("Active").toBool() && properties->value("State").toString() != "closing";
    return session;
}

std::string fullNameOf(const std::string& userName) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_gecos == nullptr) {
        return userName;
    }
    std::string gecos = found->pw_gecos;
    gecos = gecos.substr(0, gecos.find(','));
    return gecos.empty() ? userName : gecos;
}

// The reason of a SIGTERM, from the announcement, systemd's queued jobs and logind's scheduled
// shut-down; each call waits at most `timeout`.
std::uint32_t queryQuitReason(const QDBusConnection& bus, bool announced,
                              std::chrono::milliseconds timeout) {
    const std::uint32_t logOut = fourCharCode("logo");
    if (!announced) {
        return logOut;
    }
    const int timeoutMs = static_cast<int>(timeout.count());
    const QDBusMessage jobs =
        bus.call(QDBusMessage::createMethodCall(kSystemd, "/org/freedesktop/systemd1",
                                                "org.freedesktop.systemd1.Manager", "ListJobs"),
                 QDBus::Block, timeoutMs);
    if (jobs.type() != QDBusMessage::ReplyMessage || jobs.arguments().isEmpty()) {
        return logOut;
    }
    const auto reasonOf = [](const QString& target) -> std::optional<std::uint32_t> {
        if (target == "reboot.target" || target == "kexec.target" || target == "reboot" ||
            target == "kexec") {
            return fourCharCode("rest");
        }
        if (target == "poweroff.target" || target == "halt.target" || target == "poweroff" ||
            target == "halt") {
            return fourCharCode("shut");
        }
        return std::nullopt;
    };
    std::optional<std::uint32_t> queued;
    const QDBusArgument list = jobs.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        uint id = 0;
        QString unit, type, state;
        QDBusObjectPath job, unitPath;
        list.beginStructure();
        list >> id >> unit >> type >> state >> job >> unitPath;
        list.endStructure();
        if (!queued) {
            queued = reasonOf(unit);
        }
    }
    // Read to its end: an array left open keeps its reader.
    list.endArray();
    if (queued) {
        return *queued;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kLogin1, kManagerPath, kProperties, "Get");
    get << QString(kManagerInterface) << QString("ScheduledShutdown");
    const QDBusMessage scheduled = bus.call(get, QDBus::Block, timeoutMs);
    if (scheduled.type() == QDBusMessage::ReplyMessage && !scheduled.arguments().isEmpty()) {
        const QVariant value = scheduled.arguments().at(0).value<QDBusVariant>().variant();
        if (value.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = value.value<QDBusArgument>();
            QString what;
            qulonglong when = 0;
            argument.beginStructure();
            argument >> what >> when;
            argument.endStructure();
            if (const auto reason = reasonOf(what)) {
                return *reason;
            }
        }
    }
    return logOut;
}

}  // namespace

class SessionWatcher : public QObject {
    Q_OBJECT

  public:
    SessionWatcher(SessionHandlers handlers, QDBusConnection system,
                   std::optional<QDBusConnection> session, Clock& clock)
        : handlers_(std::move(handlers)),
          system_(std::move(system)),
          session_(std::move(session)),
          clock_(clock) {}

    ~SessionWatcher() override {
        QDBusConnection::disconnectFromBus(system_.name());
        if (session_) {
            QDBusConnection::disconnectFromBus(session_->name());
        }
    }

    // On the watcher's thread.
    void begin() {
        system_.connect(kLogin1, kManagerPath, kManagerInterface, "PrepareForSleep", this,
                        SLOT(prepareForSleep(bool)));
        system_.connect(kLogin1, kManagerPath, kManagerInterface, "PrepareForShutdown", this,
                        SLOT(prepareForShutdown(bool)));
        system_.connect(kLogin1, kSeatPath, kProperties, "PropertiesChanged", this,
                        SLOT(seatChanged(QString, QVariantMap, QStringList)));
        if (session_) {
            session_->connect(kScreenSaver, "/org/freedesktop/ScreenSaver", kScreenSaver,
                              "ActiveChanged", this, SLOT(screenSaverActiveChanged(bool)));
        }
        readSeat(false);
        takeSleepLock();
    }

    std::string consoleUser() const {
        std::lock_guard lock(mutex_);
        return consoleUser_;
    }
    ui::SeatSession consoleSession() const {
        std::lock_guard lock(mutex_);
        return consoleSession_;
    }
    bool shutdownAnnounced() const { return shutdownAnnounced_.load(); }
    const QDBusConnection& system() const { return system_; }

  public Q_SLOTS:
    void prepareForSleep(bool start) {
        if (start) {
            handlers_.screensDidSleep();
            sleepLock_ = QDBusUnixFileDescriptor();
        } else {
            handlers_.screensDidWake();
            takeSleepLock();
        }
    }

    void prepareForShutdown(bool start) { shutdownAnnounced_.store(start); }

    void seatChanged(const QString&, const QVariantMap& changed, const QStringList& invalidated) {
        if (changed.contains("ActiveSession") || invalidated.contains("ActiveSession")) {
            readSeat(true);
        }
    }

    void sessionChanged(const QString&, const QVariantMap& changed, const QStringList&) {
        if (changed.contains("LockedHint")) {
            const bool locked = changed.value("LockedHint").toBool();
            if (lockedHint_ && !locked) {
                unlocked();
            }
            lockedHint_ = locked;
        }
        if (changed.contains("Active") || changed.contains("State") || changed.contains("Class") ||
            changed.contains("Type") || changed.contains("Display") || changed.contains("Leader")) {
            readSession(true);
        }
    }

    void sessionUnlocked() { unlocked(); }

    void screenSaverActiveChanged(bool active) {
        if (!active) {
            unlocked();
        }
    }

  private:
    // seat0's active session, followed when it changes; `announce` fires the new-session event.
    void readSeat(bool announce) {
        QString path;
        if (const auto seat = getAll(system_, kSeatPath, kSeatInterface, kReadTimeoutMs)) {
            path = structPath(seat->value("ActiveSession"));
        }
        if (path != sessionPath_) {
            if (!sessionPath_.isEmpty()) {
                system_.disconnect(kLogin1, sessionPath_, kSessionInterface, "Unlock", this,
                                   SLOT(sessionUnlocked()));
                system_.disconnect(kLogin1, sessionPath_, kProperties, "PropertiesChanged", this,
                                   SLOT(sessionChanged(QString, QVariantMap, QStringList)));
            }
            sessionPath_ = path;
            active_ = false;
            if (!path.isEmpty()) {
                system_.connect(kLogin1, path, kSessionInterface, "Unlock", this,
                                SLOT(sessionUnlocked()));
                system_.connect(kLogin1, path, kProperties, "PropertiesChanged", this,
                                SLOT(sessionChanged(QString, QVariantMap, QStringList)));
            }
        }
        readSession(announce);
    }

    void readSession(bool announce) {
        std::optional<QVariantMap> session;
        if (!sessionPath_.isEmpty()) {
            session = getAll(system_, sessionPath_, kSessionInterface, kReadTimeoutMs);
        }
        const bool userSession = session && session->value("Class").toString() == "user";
        const bool active = userSession && session->value("Active").toBool() &&
                            session->value("State").toString() != "closing";
        const std::string name = active ? session->value("Name").toString().toStdString() : "";
        if (session) {
            lockedHint_ = session->value("LockedHint").toBool();
        }
        ui::SeatSession seatSession = seatSessionOf(sessionPath_, session);
        {
            std::lock_guard lock(mutex_);
            consoleUser_ = name;
            consoleSession_ = seatSession;
        }
        const bool becameActive = active && !active_;
        active_ = active;
        if (announce && becameActive && !name.empty()) {
            handlers_.sessionDidBecomeActive(fullNameOf(name));
        }
        if (!seatSessionTold_ || seatSession != seatSession_) {
            seatSessionTold_ = true;
            seatSession_ = std::move(seatSession);
            if (handlers_.seatSessionChanged) {
                handlers_.seatSessionChanged(seatSession_);
            }
        }
    }

    void unlocked() {
        const auto now = clock_.now();
        if (lastUnlock_ && now - *lastUnlock_ < session_limits::kUnlockWindow) {
            return;
        }
        lastUnlock_ = now;
        handlers_.screenDidUnlock();
    }

    void takeSleepLock() {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogin1, kManagerPath, kManagerInterface, "Inhibit");
        call << QString("sleep") << QString("Corvane Agent")
             << QString("The agent notes the sleep first") << QString("delay");
        const QDBusMessage reply = system_.call(call, QDBus::Block, kReadTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            sleepLock_ = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
        } else if (handlers_.log) {
            handlers_.log("Session events: no sleep delay lock: " +
                          reply.errorMessage().toStdString());
        }
    }

    const SessionHandlers handlers_;
    QDBusConnection system_;
    std::optional<QDBusConnection> session_;
    Clock& clock_;
    mutable std::mutex mutex_;
    std::string consoleUser_;         // guarded by mutex_
    ui::SeatSession consoleSession_;  // guarded by mutex_
    std::atomic<bool> shutdownAnnounced_{false};
    // The watcher's thread only:
    QString sessionPath_;
    bool active_ = false;
    bool seatSessionTold_ = false;
    ui::SeatSession seatSession_;
    bool lockedHint_ = false;
    std::optional<Clock::TimePoint> lastUnlock_;
    QDBusUnixFileDescriptor sleepLock_;
};

}  // namespace detail

struct LogindSessionSource::Thread {
    QThread thread;
};

std::unique_ptr<LogindSessionSource> LogindSessionSource::start(SessionHandlers handlers,
                                                                Clock& clock) {
    QDBusConnection system =
        detail::connectTo(QDBusConnection::SystemBus, "DBUS_SYSTEM_BUS_ADDRESS", "system");
    if (!system.isConnected()) {
        if (handlers.log) {
            handlers.log("Session events unavailable: no system bus");
        }
        return nullptr;
    }
    std::optional<QDBusConnection> session;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QDBusConnection bus =
            detail::connectTo(QDBusConnection::SessionBus, "DBUS_SESSION_BUS_ADDRESS", "session");
        if (bus.isConnected()) {
            session = bus;
        }
    }
    std::unique_ptr<LogindSessionSource> source(new LogindSessionSource());
    source->thread_ = std::make_unique<Thread>();
    source->watcher_ = new detail::SessionWatcher(std::move(handlers), system, session, clock);
    source->watcher_->moveToThread(&source->thread_->thread);
    QObject::connect(&source->thread_->thread, &QThread::finished, source->watcher_,
                     &QObject::deleteLater);
    source->thread_->thread.start();
    QMetaObject::invokeMethod(
        source->watcher_, [watcher = source->watcher_] { watcher->begin(); },
        Qt::BlockingQueuedConnection);
    return source;
}

LogindSessionSource::~LogindSessionSource() {
    if (thread_) {
        thread_->thread.quit();
        thread_->thread.wait();
    }
}

std::string LogindSessionSource::consoleUser() const {
    return watcher_->consoleUser();
}

ui::SeatSession LogindSessionSource::consoleSession() const {
    return watcher_->consoleSession();
}

std::uint32_t LogindSessionSource::quitReason(std::chrono::milliseconds timeout) const {
    // Asked on the watcher's thread, where the bus connection lives, like every other call of it.
    std::uint32_t reason = fourCharCode("logo");
    QMetaObject::invokeMethod(
        watcher_,
        [this, timeout, &reason] {
            reason =
                detail::queryQuitReason(watcher_->system(), watcher_->shutdownAnnounced(), timeout);
        },
        Qt::BlockingQueuedConnection);
    return reason;
}

}  // namespace corvane::ui::qt

#include "LogindSessionSource.moc"
