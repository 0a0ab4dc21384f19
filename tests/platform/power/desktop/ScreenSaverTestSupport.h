#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/bus/PrivateSessionBus.h"

// A private message bus and a desktop screen-saver service on it, so the tests need neither a
// session bus nor a display on the machine.
namespace corvane::testing {

inline constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
inline constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

// QtDBus wants an application object, made on the main thread once main() has started; these
// tests need no widgets.
class QtCoreEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { application_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { application_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "corvane-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};

// Inline, so that the executable registers it once however many test files include this.
inline ::testing::Environment* const qtCoreEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

// The desktop's screen-saver service as the tests need it: it records each call, hands out
// cookies from 41 on, and has switches for refused releases and for never answering.
class FakeScreenSaver : public QDBusVirtualObject {
  public:
    QString introspect(const QString& /*path*/) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard lock(mutex_);
        if (message.interface() != kScreenSaverService) {
            return false;
        }
        const QList<QVariant> arguments = message.arguments();
        if (message.member() == "Inhibit" && message.signature() == "ss") {
            calls_.push_back("Inhibit(" + arguments[0].toString().toStdString() + ", " +
                             arguments[1].toString().toStdString() + ")");
            if (!silent_) {
                connection.send(message.createReply(QVariant::fromValue(nextCookie_++)));
            }
            return true;
        }
        if (message.member() == "UnInhibit" && message.signature() == "u") {
            calls_.push_back("UnInhibit(" + std::to_string(arguments[0].toUInt()) + ")");
            if (failReleases_ > 0) {
                --failReleases_;
                connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied",
                                                         "release refused for the test"));
            } else {
                connection.send(message.createReply());
            }
            return true;
        }
        return false;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void failNextReleases(int count) {
        std::lock_guard lock(mutex_);
        failReleases_ = count;
    }
    // Calls are recorded but never answered.
    void fallSilent() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
    std::uint32_t nextCookie_ = 41;   // guarded by mutex_
    int failReleases_ = 0;            // guarded by mutex_
    bool silent_ = false;             // guarded by mutex_
};

// The fake served at `path` under the service's name, from a thread with an event loop of its own:
// the callers under test block the main thread while they wait for its answer.
class ServedScreenSaver {
  public:
    explicit ServedScreenSaver(PrivateSessionBus& bus, const QString& path = kScreenSaverPath)
        : path_(path), connection_(bus.connect("screen-saver" + path)) {
        thread_.start();
        fake_->moveToThread(&thread_);
        EXPECT_TRUE(
            connection_.registerVirtualObject(path, fake_.get(), QDBusConnection::SingleNode));
        EXPECT_TRUE(connection_.registerService(kScreenSaverService));
    }

    ~ServedScreenSaver() {
        connection_.unregisterService(kScreenSaverService);
        connection_.unregisterObject(path_);
        thread_.quit();
        thread_.wait();
    }
    ServedScreenSaver(const ServedScreenSaver&) = delete;
    ServedScreenSaver& operator=(const ServedScreenSaver&) = delete;

    FakeScreenSaver& fake() { return *fake_; }

  private:
    QString path_;
    QDBusConnection connection_;
    QThread thread_;
    // Destroyed after the thread has stopped.
    std::unique_ptr<FakeScreenSaver> fake_ = std::make_unique<FakeScreenSaver>();
};

}  // namespace corvane::testing
