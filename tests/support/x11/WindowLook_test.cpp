#include <gtest/gtest.h>

#include "tests/support/PrivateDisplay.h"
// Last: Xlib's macros (None, Bool) would rewrite names in the headers above.
#include "tests/support/x11/WindowLook.h"

// Another client's windows as a test sees them, including one that its client destroyed after
// it was listed: the look takes it for one that is not there, and the test process goes on.
namespace corvane::testing {
namespace {

struct Shown {
    const char* what;
    bool map;
    const char* title;  // none when null
    bool destroyed;
    std::optional<WindowLook> expected;
};

TEST(WindowLookTest, SeesMappingAndTitleAndSkipsAVanishedWindow) {
    const PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    Display* owner = XOpenDisplay(server.name().c_str());
    Display* looker = XOpenDisplay(server.name().c_str());
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(looker, nullptr);

    const std::vector<Shown> rows = {
        {"mapped with a title", true, "Shown", false, WindowLook{true, "Shown"}},
        {"unmapped", false, "Hidden", false, WindowLook{false, "Hidden"}},
        {"without a title", true, nullptr, false, WindowLook{true, ""}},
        {"destroyed by its client after it was listed", true, "Gone", true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ::Window window =
            XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 10, 10, 0, 0, 0);
        if (row.title != nullptr) {
            XStoreName(owner, window, row.title);
        }
        if (row.map) {
            XMapWindow(owner, window);
        }
        if (row.destroyed) {
            XDestroyWindow(owner, window);
        }
        XSync(owner, False);

        const auto look = lookAt(looker, window);
        ASSERT_EQ(look.has_value(), row.expected.has_value());
        if (look) {
            EXPECT_EQ(look->viewable, row.expected->viewable);
            EXPECT_EQ(look->title, row.expected->title);
        }
        EXPECT_EQ(focus(looker, window), look && look->viewable);
    }
    XCloseDisplay(looker);
    XCloseDisplay(owner);
}

}  // namespace
}  // namespace corvane::testing
