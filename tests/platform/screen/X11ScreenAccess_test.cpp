#include "platform/screen/X11ScreenAccess.h"

#include <gtest/gtest.h>
#include <signal.h>

// After gtest, whose names Xlib's macros would otherwise replace.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/ManagedWindows.h"

namespace corvane::screen {
namespace {

using corvane::testing::ManagedWindows;
using corvane::testing::PrivateDisplay;
using namespace std::chrono_literals;

TEST(X11ScreenAccessTest, SessionDisplayIsNoneInAWaylandSession) {
    const struct {
        std::map<std::string, std::string> environment;
        std::string display;
    } cases[] = {
        {{{"DISPLAY", ":3"}}, ":3"},
        {{{"DISPLAY", ":3"}, {"XDG_SESSION_TYPE", "x11"}}, ":3"},
        {{{"DISPLAY", ":3"}, {"WAYLAND_DISPLAY", "wayland-0"}}, ""},
        {{{"DISPLAY", ":3"}, {"XDG_SESSION_TYPE", "wayland"}}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(sessionXDisplay(lookup), c.display);
    }
}

TEST(X11ScreenAccessTest, WithoutAReachableDisplayThereIsNoWindowListAndNoTrust) {
    // "unix/" keeps Xlib from trying TCP: no server answers for that display.
    for (const std::string display : {"", "unix/:4097"}) {
        SCOPED_TRACE(display);
        X11ScreenAccess access(display);
        EXPECT_EQ(access.windowNames(), std::nullopt);
        EXPECT_FALSE(access.isTrustedForAccessibility());
    }
}

TEST(X11ScreenAccessTest, ListedWindowsOnScreenGiveTheirNames) {
    PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    X11ScreenAccess access(server.name());
    // No window manager keeps a list yet.
    EXPECT_EQ(access.windowNames(), std::nullopt);
    EXPECT_TRUE(access.isTrustedForAccessibility());

    ManagedWindows manager(server.name());
    ASSERT_TRUE(manager.connected());
    manager.manage({});
    EXPECT_EQ(access.windowNames(), WindowNames{});

    // A minimised window is not on screen, and a listed window that does not exist is left out
    // without ending the process.
    manager.manage(
        {{"Terminal", true}, {std::nullopt, true}, {"Hidden", false}, {"B\xC3\xBCro", true}}, 1);
    EXPECT_EQ(access.windowNames(),
              (WindowNames{"Terminal", std::nullopt, std::string("B\xC3\xBCro")}));
}

TEST(X11ScreenAccessTest, ActiveAndListedWindowsNameTheirProcesses) {
    PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    X11ScreenAccess access(server.name());
    EXPECT_EQ(access.activeWindowProcess(), std::nullopt);
    EXPECT_TRUE(access.windowProcesses().empty());

    ManagedWindows manager(server.name());
    ASSERT_TRUE(manager.connected());
    // A minimised window still shows its process; one process with two windows counts once.
    manager.manage({{"A", true}, {"B", true}, {"C", false}, {"D", true}}, 1);
    manager.setProcess(0, 101);
    manager.setProcess(2, 202);
    manager.setProcess(3, 101);
    EXPECT_EQ(access.windowProcesses(), (std::vector<pid_t>{101, 202}));

    const std::vector<std::pair<std::size_t, std::optional<pid_t>>> activations = {
        {0, 101},
        {2, 202},
        {1, std::nullopt} /* no process ID */,
        {4, std::nullopt} /* listed but gone */,
        {9, std::nullopt} /* never existed */};
    for (const auto& [index, process] : activations) {
        SCOPED_TRACE(index);
        manager.activate(index);
        EXPECT_EQ(access.activeWindowProcess(), process);
    }
}

// The display's user may stop their server, or hold a grab on it from a client of their own:
// every call then answers as without a display once its bound has passed, and again as the
// display has it once the server serves again.
TEST(X11ScreenAccessTest, AServerThatDoesNotAnswerIsAnsweredAsNoDisplay) {
    const struct {
        const char* name;
        std::function<void(const PrivateDisplay&, Display*)> start;
        std::function<void(const PrivateDisplay&, Display*)> end;
    } holds[] = {
        {"stopped", [](const auto& server, Display*) { kill(server.pid(), SIGSTOP); },
         [](const auto& server, Display*) { kill(server.pid(), SIGCONT); }},
        {"grabbed",
         [](const auto&, Display* client) {
             XGrabServer(client);
             XSync(client, False);
         },
         [](const auto&, Display* client) {
             XUngrabServer(client);
             XSync(client, False);
         }},
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(hold.name);
        PrivateDisplay server;
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        ManagedWindows manager(server.name());
        ASSERT_TRUE(manager.connected());
        manager.manage({{"A", true}}, 0);
        manager.setProcess(0, 101);
        Display* client = XOpenDisplay(server.name().c_str());
        ASSERT_NE(client, nullptr);
        // Long enough for any loaded machine: an answering server ends the wait at once.
        X11ScreenAccess answering(server.name(), 30s);
        EXPECT_EQ(answering.windowProcesses(), std::vector<pid_t>{101});

        hold.start(server, client);
        X11ScreenAccess held(server.name(), 200ms);
        EXPECT_EQ(held.windowProcesses(), std::vector<pid_t>{});
        EXPECT_EQ(held.windowNames(), std::nullopt);
        EXPECT_EQ(held.activeWindowProcess(), std::nullopt);
        EXPECT_FALSE(held.isTrustedForAccessibility());
        hold.end(server, client);

        // The call left waiting ends once the server serves again; then calls answer again.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (answering.windowProcesses() != std::vector<pid_t>{101} &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(answering.windowProcesses(), std::vector<pid_t>{101});
        EXPECT_EQ(answering.windowNames(), WindowNames{"A"});
        XCloseDisplay(client);
    }
}

TEST(X11ScreenAccessTest, ServerWithoutTheInputExtensionIsNotTrusted) {
    PrivateDisplay server({"-extension", "XTEST"});
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    EXPECT_FALSE(X11ScreenAccess(server.name()).isTrustedForAccessibility());
}

}  // namespace
}  // namespace corvane::screen
