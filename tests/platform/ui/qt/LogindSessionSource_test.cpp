#include "platform/ui/qt/core/LogindSessionSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/QuitRequests.h"
#include "tests/platform/ui/qt/FakeLogind.h"
#include "tests/support/bus/PrivateSessionBus.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane::ui::qt {
namespace {

using namespace std::chrono_literals;
using testing::FakeLogind;
using testing::processEventsUntil;

// The session source against a fake session manager on a private bus given as the system bus
// (and as the session bus, for the screen saver).
class LogindSessionSourceTest : public ::testing::Test {
  protected:
    LogindSessionSourceTest() {
        previousSystem_ = getenvOr("DBUS_SYSTEM_BUS_ADDRESS");
        previousSession_ = getenvOr("DBUS_SESSION_BUS_ADDRESS");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toUtf8().constData(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8().constData(), 1);
        logind_.addSession("c1", {"root"});
        logind_.addSession("c2", {"nobody"});
        logind_.addSession("g1", {"gdm", "greeter"});
        logind_.setActiveSession("c1");
    }
    ~LogindSessionSourceTest() override {
        source_.reset();
        restore("DBUS_SYSTEM_BUS_ADDRESS", previousSystem_);
        restore("DBUS_SESSION_BUS_ADDRESS", previousSession_);
    }

    static std::optional<std::string> getenvOr(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // Starts the source; the fake answers its first reads while the test processes events.
    LogindSessionSource& start() {
        SessionHandlers handlers;
        handlers.screensDidSleep = [this] { add("sleep held=" + held()); };
        handlers.screensDidWake = [this] { add("wake"); };
        handlers.screenDidUnlock = [this] { add("unlock"); };
        handlers.sessionDidBecomeActive = [this](const std::string& name) {
            add("active " + name);
        };
        handlers.log = [this](const std::string& line) { add("log " + line); };
        std::unique_ptr<LogindSessionSource> made;
        std::atomic<bool> done{false};
        std::thread starter([&] {
            made = LogindSessionSource::start(std::move(handlers), clock_);
            done = true;
        });
        processEventsUntil([&] { return done.load(); });
        starter.join();
        EXPECT_TRUE(made);
        source_ = std::move(made);
        return *source_;
    }

    std::string held() { return logind_.lockHeld() ? "yes" : "no"; }
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool waitForEvents(std::size_t count) {
        return processEventsUntil([&] { return events().size() >= count; });
    }
    // Gives a signal that should change nothing the time to arrive.
    void settle() {
        processEventsUntil([] { return false; }, 200ms);
    }

    ManualClock clock_;
    testing::PrivateSessionBus bus_;
    FakeLogind logind_{bus_.connect("logind")};
    std::optional<std::string> previousSystem_;
    std::optional<std::string> previousSession_;
    std::unique_ptr<LogindSessionSource> source_;
    std::mutex mutex_;
    std::vector<std::string> events_;  // guarded by mutex_
};

TEST_F(LogindSessionSourceTest, SleepRunsItsHandlerBeforeTheDelayLockGoesAndWakeTakesItAgain) {
    start();
    ASSERT_TRUE(processEventsUntil([&] { return logind_.lockHeld(); }));
    logind_.emitPrepareForSleep(true);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(processEventsUntil([&] { return !logind_.lockHeld(); }));
    logind_.emitPrepareForSleep(false);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(processEventsUntil([&] { return logind_.lockHeld(); }));
    EXPECT_EQ(events(), (std::vector<std::string>{"sleep held=yes", "wake"}));
    EXPECT_EQ(logind_.locksTaken(), 2);
}

TEST_F(LogindSessionSourceTest, EachUnlockCountsOnceWhicheverWaysItIsTold) {
    start();
    logind_.emitUnlock("c1");
    ASSERT_TRUE(waitForEvents(1));
    // The lock screen's own news of the same unlock, within the second.
    logind_.emitScreenSaverActive(false);
    logind_.setSessionProperty("c1", "LockedHint", true);
    logind_.setSessionProperty("c1", "LockedHint", false);
    settle();
    EXPECT_EQ(events(), (std::vector<std::string>{"unlock"}));

    clock_.advance(session_limits::kUnlockWindow);
    logind_.setSessionProperty("c1", "LockedHint", true);
    logind_.setSessionProperty("c1", "LockedHint", false);
    ASSERT_TRUE(waitForEvents(2));
    clock_.advance(session_limits::kUnlockWindow);
    logind_.emitScreenSaverActive(true);
    logind_.emitScreenSaverActive(false);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events(), (std::vector<std::string>{"unlock", "unlock", "unlock"}));
}

TEST_F(LogindSessionSourceTest, ConsoleUserIsTheActiveUserSessionOfSeat0) {
    LogindSessionSource& source = start();
    EXPECT_EQ(source.consoleUser(), "root");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string user;
        std::vector<std::string> fired;
    };
    const std::vector<Case> cases = {
        {"switch to another user",
         [&] { logind_.setActiveSession("c2"); },
         "nobody",
         {"active nobody"}},
        {"greeter", [&] { logind_.setActiveSession("g1"); }, "", {}},
        {"no active session", [&] { logind_.setActiveSession(""); }, "", {}},
        {"back to root", [&] { logind_.setActiveSession("c1"); }, "root", {"active root"}},
        {"session goes inactive",
         [&] { logind_.setSessionProperty("c1", "Active", false); },
         "",
         {}},
        {"and active again",
         [&] { logind_.setSessionProperty("c1", "Active", true); },
         "root",
         {"active root"}},
        {"no seat", [&] { logind_.setHasSeat(false); }, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = events().size();
        c.change();
        EXPECT_TRUE(processEventsUntil([&] { return source.consoleUser() == c.user; }));
        // The console session is read with its user.
        const ui::SeatSession session = source.consoleSession();
        EXPECT_EQ(session.active && session.sessionClass == "user", !c.user.empty());
        // The user is known before the event that tells of it has fired.
        EXPECT_TRUE(waitForEvents(before + c.fired.size()));
        settle();
        const auto all = events();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  c.fired);
    }
}

TEST_F(LogindSessionSourceTest, SigtermReasonFollowsTheAnnouncedShutdownAndItsQueuedTarget) {
    LogindSessionSource& source = start();
    struct Case {
        const char* name;
        std::optional<bool> announced;  // none: never announced
        QStringList jobs;
        bool answers;
        QString scheduled;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"reboot queued", true, {"reboot.target"}, true, "", "rest"},
        {"kexec queued", true, {"network.target", "kexec.target"}, true, "", "rest"},
        {"power-off queued", true, {"poweroff.target"}, true, "", "shut"},
        {"halt queued", true, {"halt.target"}, true, "", "shut"},
        {"scheduled reboot", true, {}, true, "reboot", "rest"},
        {"no announcement", std::nullopt, {"reboot.target"}, true, "", "logo"},
        {"announcement withdrawn", false, {"reboot.target"}, true, "", "logo"},
        {"service manager silent", true, {"reboot.target"}, false, "", "logo"},
        {"nothing says which", true, {"multi-user.target"}, true, "", "logo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logind_.setJobs(c.jobs, c.answers);
        logind_.setScheduledShutdown(c.scheduled);
        if (c.announced) {
            if (!*c.announced) {
                logind_.emitPrepareForShutdown(true);
            }
            logind_.emitPrepareForShutdown(*c.announced);
        }
        settle();
        // A service manager that answers gets the time a loaded machine may need.
        const auto ask = [&] {
            std::uint32_t reason = 0;
            std::atomic<bool> done{false};
            std::thread asker([&] {
                reason = source.quitReason(c.answers ? 10s : 300ms);
                done = true;
            });
            processEventsUntil([&] { return done.load(); }, 30s);
            asker.join();
            return reason;
        };
        // The announcement reaches the source's watcher in its own time: asked again until then.
        const std::uint32_t expected = fourCharCode(*reinterpret_cast<const char(*)[5]>(c.reason));
        std::uint32_t reason = ask();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (reason != expected && std::chrono::steady_clock::now() < deadline) {
            reason = ask();
        }
        EXPECT_EQ(reason, expected);
        logind_.emitPrepareForShutdown(false);
    }
    logind_.setJobs({});
    settle();
}

TEST(LogindSessionSourceWithoutBus, LogsOneUnavailableLineAndGivesNoSource) {
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string kept = previous ? previous : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
    std::vector<std::string> lines;
    SessionHandlers handlers;
    handlers.log = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_FALSE(LogindSessionSource::start(std::move(handlers)));
    EXPECT_EQ(lines, (std::vector<std::string>{"Session events unavailable: no system bus"}));
    if (previous) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace corvane::ui::qt
