#include "platform/location/GeoClueService.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/LocationLimits.h"

namespace corvane::location {

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
constexpr int kTimeoutMs = static_cast<int>(kGeoClueCallTimeout.count());

std::atomic<int> nextConnection{1};

QDBusMessage call(const QDBusConnection& bus, const QString& path, const char* interface,
                  const char* method, const QVariantList& arguments = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(GeoClueService::kServiceName, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kTimeoutMs);
}

std::optional<std::string> failureOf(const QDBusMessage& reply, const char* what) {
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    return std::string(what) + ": " + reply.errorName().toStdString() + ": " +
           reply.errorMessage().toStdString();
}

// GeoClue's "(tt)" time stamp: seconds and microseconds since 1970; none when it is something else
// or zero (not known).
std::optional<std::chrono::system_clock::time_point> timestampOf(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != "(tt)") {
        return std::nullopt;
    }
    qulonglong seconds = 0;
    qulonglong microseconds = 0;
    argument.beginStructure();
    argument >> seconds >> microseconds;
    argument.endStructure();
    if (seconds == 0) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds)));
}

}  // namespace

AccuracyLevel accuracyLevelFor(double metres) {
    if (metres < 100) {
        return AccuracyLevel::exact;
    }
    if (metres < 1000) {
        return AccuracyLevel::street;
    }
    if (metres < 3000) {
        return AccuracyLevel::neighborhood;
    }
    if (metres < 100000) {
        return AccuracyLevel::city;
    }
    return AccuracyLevel::country;
}

namespace detail {

// The connection, on the service's thread; the parent of every client's watcher. It watches
// GeoClue's name, so that the watchers learn when GeoClue leaves the bus (a crash, an upgrade) and
// when it is back. GeoClue is started by the bus on demand and not restarted by anyone: while its
// name is gone and a watcher wants positions, the bus is asked to start it, with back-off. The
// back-off starts afresh only after a GeoClue that stayed kServiceSettled: one that dies at its
// start is asked for less and less often.
class GeoClueBus : public QObject {
    Q_OBJECT

  public:
    // Runs a task on the service's thread after a delay on the service's clock.
    using Scheduler = std::function<void(Clock::Duration, std::function<void()>)>;

    // `present`: whether GeoClue runs or the bus can start it; mirrored into `presence` for other
    // threads.
    GeoClueBus(QDBusConnection bus, std::string desktopId, Clock& clock, Scheduler schedule,
               bool present, std::shared_ptr<std::atomic<bool>> presence);
    ~GeoClueBus() override { QDBusConnection::disconnectFromBus(bus_.name()); }

    QDBusConnection& bus() { return bus_; }
    const QString& desktopId() const { return desktopId_; }
    bool present() const { return present_; }
    // While GeoClue is gone and a watcher wants positions, the bus is asked to start it.
    void scheduleActivation();

  private:
    void serviceLeft();
    void serviceArrived();
    void activate();

    QDBusConnection bus_;
    const QString desktopId_;
    Clock& clock_;
    const Scheduler schedule_;
    const std::shared_ptr<std::atomic<bool>> presence_;
    // The service's thread only:
    bool present_ = true;
    Clock::TimePoint arrived_;
    bool activationScheduled_ = false;
    Clock::Duration nextActivation_ = kActivationRetryFirst;
    // Whether the bus was asked to start GeoClue since it last left, and whether the GeoClue that
    // runs now arrived without that: a client's call started it (a call still on its way when
    // GeoClue went does so).
    bool askedSinceLeft_ = false;
    bool arrivedUnasked_ = false;
};

// One client at GeoClue; its members run on the service's thread, except drop().
class GeoClueWatcher : public QObject {
    Q_OBJECT

  public:
    // Made on any thread without a parent; GeoClueService moves it to the service's thread, where
    // `owner` adopts it.
    GeoClueWatcher(GeoClueBus& owner, ClientHandlers handlers)
        : owner_(owner), handlers_(std::move(handlers)) {}

    void start(AccuracyLevel accuracy, std::uint32_t distanceMetres) {
        wanted_ = Wanted{accuracy, distanceMetres};
        if (!owner_.present()) {
            fail("GeoClue is not on the system bus; positions start when it is");
            owner_.scheduleActivation();
            return;
        }
        startClient();
    }

    void stop() {
        wanted_.reset();
        stopClient();
    }

    // GeoClue left the bus: its clients went with it.
    void serviceGone() {
        unsubscribe();
        clientPath_.clear();
        ownClient_ = false;
        started_ = false;
        if (wanted_) {
            fail("GeoClue left the system bus; positions resume when it is back");
        }
    }

    bool wantsPositions() const { return wanted_.has_value(); }

    // GeoClue is on the bus again: updates that were wanted start at a new client.
    void serviceBack() {
        if (wanted_ && clientPath_.isEmpty()) {
            startClient();
        }
    }

    // Stops, removes the client from GeoClue and lets this watcher go.
    void finish() {
        stop();
        unsubscribe();
        if (!clientPath_.isEmpty() && ownClient_) {
            call(owner_.bus(), kManagerPath, kManagerInterface, "DeleteClient",
                 {QVariant::fromValue(QDBusObjectPath(clientPath_))});
        }
        deleteLater();
    }

  private:
    // No more updates from the client, where there is one.
    void unsubscribe() {
        if (!clientPath_.isEmpty()) {
            owner_.bus().disconnect(GeoClueService::kServiceName, clientPath_, kClientInterface,
                                    "LocationUpdated", this,
                                    SLOT(locationUpdated(QDBusObjectPath, QDBusObjectPath)));
        }
    }

    void startClient() {
        const auto [accuracy, distanceMetres] = *wanted_;
        if (clientPath_.isEmpty() && !makeClient()) {
            return;
        }
        if (started_) {
            stopClient();
        }
        const std::pair<const char*, QVariant> properties[] = {
            {"DesktopId", owner_.desktopId()},
            {"RequestedAccuracyLevel", QVariant(static_cast<uint>(accuracy))},
            {"DistanceThreshold", QVariant(static_cast<uint>(distanceMetres))},
        };
        for (const auto& [name, value] : properties) {
            if (const auto failure = setProperty(name, value)) {
                fail(*failure);
                return;
            }
        }
        if (const auto failure =
                failureOf(call(owner_.bus(), clientPath_, kClientInterface, "Start"), "Start")) {
            fail(*failure);
            return;
        }
        started_ = true;
    }

    void stopClient() {
        if (!started_) {
            return;
        }
        started_ = false;
        if (const auto failure =
                failureOf(call(owner_.bus(), clientPath_, kClientInterface, "Stop"), "Stop")) {
            fail(*failure);
        }
    }

  public:
    // Any thread: no handler runs once this returns.
    void drop() {
        std::lock_guard lock(handlersMutex_);
        dropped_ = true;
    }

  public Q_SLOTS:
    void locationUpdated(const QDBusObjectPath&, const QDBusObjectPath& newLocation) {
        if (!started_ || newLocation.path() == "/") {
            return;
        }
        QDBusMessage reply = call(owner_.bus(), newLocation.path(), kProperties, "GetAll",
                                  {QString(kLocationInterface)});
        if (const auto failure = failureOf(reply, "Location")) {
            fail(*failure);
            return;
        }
        const auto properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        bool latitudeRead = false;
        bool longitudeRead = false;
        GeoPosition position;
        position.latitude = properties.value("Latitude").toDouble(&latitudeRead);
        position.longitude = properties.value("Longitude").toDouble(&longitudeRead);
        if (!latitudeRead || !longitudeRead) {
            fail("Location: " + newLocation.path().toStdString() + " has no latitude or longitude");
            return;
        }
        bool accuracyRead = false;
        const double accuracy = properties.value("Accuracy").toDouble(&accuracyRead);
        position.accuracy = accuracyRead ? accuracy : -1;
        position.timestamp =
            timestampOf(properties.value("Timestamp")).value_or(std::chrono::system_clock::now());
        std::lock_guard lock(handlersMutex_);
        if (!dropped_ && handlers_.position) {
            handlers_.position(position);
        }
    }

  private:
    // CreateClient gives each watcher a client of its own; a GeoClue older than it has only the
    // connection's one client.
    bool makeClient() {
        QDBusMessage reply = call(owner_.bus(), kManagerPath, kManagerInterface, "CreateClient");
        ownClient_ = reply.type() == QDBusMessage::ReplyMessage;
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == "org.freedesktop.DBus.Error.UnknownMethod") {
            reply = call(owner_.bus(), kManagerPath, kManagerInterface, "GetClient");
        }
        if (const auto failure = failureOf(reply, "CreateClient")) {
            fail(*failure);
            return false;
        }
        clientPath_ = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        owner_.bus().connect(GeoClueService::kServiceName, clientPath_, kClientInterface,
                             "LocationUpdated", this,
                             SLOT(locationUpdated(QDBusObjectPath, QDBusObjectPath)));
        return true;
    }

    std::optional<std::string> setProperty(const char* name, const QVariant& value) {
        return failureOf(call(owner_.bus(), clientPath_, kProperties, "Set",
                              {QString(kClientInterface), QString(name),
                               QVariant::fromValue(QDBusVariant(value))}),
                         name);
    }

    void fail(const std::string& description) {
        std::lock_guard lock(handlersMutex_);
        if (!dropped_ && handlers_.failure) {
            handlers_.failure(description);
        }
    }

    struct Wanted {
        AccuracyLevel accuracy;
        std::uint32_t distanceMetres;
    };

    GeoClueBus& owner_;
    // The service's thread only:
    std::optional<Wanted> wanted_;  // between start and stop, across GeoClue's restarts
    QString clientPath_;
    bool ownClient_ = false;
    bool started_ = false;

    std::mutex handlersMutex_;
    const ClientHandlers handlers_;
    bool dropped_ = false;  // guarded by handlersMutex_
};

GeoClueBus::GeoClueBus(QDBusConnection bus, std::string desktopId, Clock& clock, Scheduler schedule,
                       bool present, std::shared_ptr<std::atomic<bool>> presence)
    : bus_(std::move(bus)),
      desktopId_(QString::fromStdString(desktopId)),
      clock_(clock),
      schedule_(std::move(schedule)),
      presence_(std::move(presence)),
      present_(present),
      arrived_(clock.now()) {
    presence_->store(present);
    auto* watch = new QDBusServiceWatcher(
        GeoClueService::kServiceName, bus_,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    QObject::connect(watch, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this] { serviceLeft(); });
    QObject::connect(watch, &QDBusServiceWatcher::serviceRegistered, this,
                     [this] { serviceArrived(); });
}

void GeoClueBus::serviceLeft() {
    present_ = false;
    presence_->store(false);
    if (clock_.now() - arrived_ >= kServiceSettled) {
        nextActivation_ = kActivationRetryFirst;
    } else if (arrivedUnasked_) {
        // Died at a start nobody here asked for: as costly as one asked for, so the next ask waits
        // longer, as after a start of our own.
        nextActivation_ = std::min<Clock::Duration>(nextActivation_ * 2, kActivationRetryLongest);
    }
    askedSinceLeft_ = false;
    arrivedUnasked_ = false;
    for (auto* watcher : findChildren<GeoClueWatcher*>(Qt::FindDirectChildrenOnly)) {
        watcher->serviceGone();
    }
    scheduleActivation();
}

void GeoClueBus::serviceArrived() {
    present_ = true;
    presence_->store(true);
    arrived_ = clock_.now();
    arrivedUnasked_ = !askedSinceLeft_;
    for (auto* watcher : findChildren<GeoClueWatcher*>(Qt::FindDirectChildrenOnly)) {
        watcher->serviceBack();
    }
}

void GeoClueBus::scheduleActivation() {
    if (activationScheduled_) {
        return;
    }
    activationScheduled_ = true;
    schedule_(nextActivation_, [this] {
        activationScheduled_ = false;
        activate();
    });
}

// Asks the bus to start GeoClue; it is back when its name registers. A start that fails (GeoClue
// not installable now, or failing at its start) is asked for again later.
void GeoClueBus::activate() {
    const auto watchers = findChildren<GeoClueWatcher*>(Qt::FindDirectChildrenOnly);
    const bool wanted =
        std::any_of(watchers.begin(), watchers.end(),
                    [](const GeoClueWatcher* each) { return each->wantsPositions(); });
    if (present_ || !wanted) {
        return;
    }
    QDBusMessage start =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, "StartServiceByName");
    start.setArguments({QString(GeoClueService::kServiceName), QVariant(0U)});
    bus_.asyncCall(start, kTimeoutMs);
    askedSinceLeft_ = true;
    nextActivation_ = std::min<Clock::Duration>(nextActivation_ * 2, kActivationRetryLongest);
    scheduleActivation();
}

}  // namespace detail

struct GeoClueService::Thread {
    QThread thread;
};

std::shared_ptr<GeoClueService> GeoClueService::connect(std::string desktopId,
                                                        std::function<void(const std::string&)> log,
                                                        const std::string& busAddress,
                                                        Clock& clock) {
    const QString name = QString("corvane.geoclue.%1").arg(nextConnection.fetch_add(1));
    QString address = QString::fromStdString(busAddress);
    if (address.isEmpty()) {
        address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    }
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                              : QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        log("Location service unavailable: no system bus");
        return nullptr;
    }
    QDBusConnectionInterface* names = bus.interface();
    const bool present = names->isServiceRegistered(kServiceName).value() ||
                         names->activatableServiceNames().value().contains(kServiceName);
    if (!present) {
        log("Location service unavailable: GeoClue is not installed");
    }
    std::shared_ptr<GeoClueService> service(new GeoClueService());
    service->thread_ = std::make_unique<Thread>();
    auto schedule = [weak = std::weak_ptr<GeoClueService>(service), &clock](
                        Clock::Duration delay, std::function<void()> task) {
        DispatchQueue::global().asyncAfter(clock, delay, [weak, task = std::move(task)] {
            if (const auto alive = weak.lock()) {
                QMetaObject::invokeMethod(alive->bus_, task, Qt::QueuedConnection);
            }
        });
    };
    service->bus_ = new detail::GeoClueBus(bus, std::move(desktopId), clock, std::move(schedule),
                                           present, service->present_);
    service->bus_->moveToThread(&service->thread_->thread);
    QObject::connect(&service->thread_->thread, &QThread::finished, service->bus_,
                     &QObject::deleteLater);
    service->thread_->thread.start();
    return service;
}

bool GeoClueService::present() const {
    return present_->load();
}

GeoClueService::~GeoClueService() {
    if (thread_) {
        thread_->thread.quit();
        thread_->thread.wait();
    }
}

std::unique_ptr<GeoClueClient> GeoClueService::makeClient(ClientHandlers handlers) {
    // Made here and handed to the service's thread, where the bus object adopts it before any
    // call of the client reaches it (both are queued there in this order): the caller never waits
    // for that thread, which may be inside a slow bus call.
    auto* watcher = new detail::GeoClueWatcher(*bus_, std::move(handlers));
    watcher->moveToThread(&thread_->thread);
    QMetaObject::invokeMethod(
        bus_, [bus = bus_, watcher] { watcher->setParent(bus); }, Qt::QueuedConnection);
    return std::unique_ptr<GeoClueClient>(new GeoClueClient(shared_from_this(), watcher));
}

GeoClueClient::~GeoClueClient() {
    watcher_->drop();
    QMetaObject::invokeMethod(
        watcher_, [watcher = watcher_] { watcher->finish(); }, Qt::QueuedConnection);
}

void GeoClueClient::start(AccuracyLevel accuracy, std::uint32_t distanceMetres) {
    QMetaObject::invokeMethod(
        watcher_,
        [watcher = watcher_, accuracy, distanceMetres] {
            watcher->start(accuracy, distanceMetres);
        },
        Qt::QueuedConnection);
}

void GeoClueClient::stop() {
    QMetaObject::invokeMethod(
        watcher_, [watcher = watcher_] { watcher->stop(); }, Qt::QueuedConnection);
}

}  // namespace corvane::location

#include "GeoClueService.moc"
