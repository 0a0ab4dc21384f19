#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A D-Bus daemon of the test's own, started as a child on an address in a temporary folder, so
// that no test reaches the machine's buses or their services. Main thread only.
namespace corvane::testing {

class PrivateSessionBus {
  public:
    // Fails the current test when the daemon cannot be started.
    PrivateSessionBus();
    // Closes the connections it made, then ends the daemon.
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // A new connection of its own to the bus, as a separate peer would have.
    QDBusConnection connect(const QString& role);
    // The daemon's address, for a process or library that connects by itself.
    const QString& address() const { return address_; }

  private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    QStringList connectionNames_;
};

}  // namespace corvane::testing
