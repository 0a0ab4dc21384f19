#include "platform/screen/X11ScreenAccess.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/ManagedWindows.h"

namespace corvane::screen {
namespace {

using corvane::testing::ManagedWindows;
using corvane::testing::PrivateDisplay;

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

TEST(X11ScreenAccessTest, ServerWithoutTheInputExtensionIsNotTrusted) {
    PrivateDisplay server({"-extension", "XTEST"});
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    EXPECT_FALSE(X11ScreenAccess(server.name()).isTrustedForAccessibility());
}

}  // namespace
}  // namespace corvane::screen
