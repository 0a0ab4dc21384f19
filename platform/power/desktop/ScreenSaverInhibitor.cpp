#include "platform/power/desktop/ScreenSaverInhibitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QVariant>
#include <array>
#include <utility>

namespace corvane::power {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
// Desktops export the service at the path of its name; some older ones only at "/ScreenSaver".
constexpr std::array<const char*, 2> kObjectPaths = {"/org/freedesktop/ScreenSaver",
                                                     "/ScreenSaver"};

Error errorOf(const QDBusMessage& reply) {
    return Error{reply.errorName().toStdString(), static_cast<int>(QDBusError(reply).type()),
                 reply.errorMessage().toStdString()};
}

// The answer of a service that has no such object (or not this interface at it): worth asking at
// the next path.
bool isMissingObject(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QDBusError::errorString(QDBusError::UnknownObject) ||
           name == QDBusError::errorString(QDBusError::UnknownInterface) ||
           name == QDBusError::errorString(QDBusError::UnknownMethod);
}

QDBusMessage callService(const QDBusConnection& bus, const char* method, QList<QVariant> arguments,
                         std::chrono::milliseconds timeout) {
    QDBusMessage reply;
    for (const char* path : kObjectPaths) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kInterface, method);
        call.setArguments(arguments);
        reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
        if (reply.type() != QDBusMessage::ErrorMessage || !isMissingObject(reply)) {
            break;
        }
    }
    return reply;
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus,
                                           std::chrono::milliseconds callTimeout)
    : bus_(std::move(bus)), callTimeout_(callTimeout) {}

bool ScreenSaverInhibitor::isOffered(const QDBusConnection& bus,
                                     std::chrono::milliseconds callTimeout) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
    call.setArguments({QString::fromLatin1(kService)});
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(callTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
           reply.arguments().front().toBool();
}

Result<InhibitCookie> ScreenSaverInhibitor::inhibit(const std::string& reason) {
    const QDBusMessage reply =
        callService(bus_, "Inhibit",
                    {QString::fromLatin1(kInhibitingApplication), QString::fromStdString(reason)},
                    callTimeout_);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return errorOf(reply);
    }
    const QList<QVariant> values = reply.arguments();
    if (values.size() != 1 || values.front().metaType().id() != QMetaType::UInt) {
        return Error{QDBusError::errorString(QDBusError::InvalidSignature).toStdString(),
                     QDBusError::InvalidSignature,
                     "Inhibit answered with the signature \"" + reply.signature().toStdString() +
                         "\" instead of \"u\""};
    }
    return InhibitCookie{values.front().toUInt()};
}

std::optional<Error> ScreenSaverInhibitor::release(InhibitCookie cookie) {
    const QDBusMessage reply =
        callService(bus_, "UnInhibit", {QVariant::fromValue(cookie)}, callTimeout_);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return errorOf(reply);
    }
    return std::nullopt;
}

}  // namespace corvane::power
