#include "platform/power/desktop/XScreenSaverInhibitor.h"

#include <gtest/gtest.h>

namespace corvane::power {
namespace {

TEST(XScreenSaverInhibitor, WithoutAReachableDisplayEveryHoldFailsClearly) {
    struct Case {
        std::string display;
        XScreenSaverErrorCode code;
        std::string description;
    };
    // "unix/" keeps Xlib from trying TCP: no server can answer for that display.
    const std::vector<Case> cases = {
        {"", kNoXDisplay, "The session has no X display (DISPLAY is not set)"},
        {"unix/:4097", kXDisplayUnreachable, "Cannot open the X display \"unix/:4097\""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.display);
        EXPECT_FALSE(XScreenSaverInhibitor::isOffered(testCase.display));

        XScreenSaverInhibitor inhibitor(testCase.display);
        const Result<InhibitCookie> cookie = inhibitor.inhibit("a reason");
        ASSERT_FALSE(cookie.ok());
        EXPECT_EQ(cookie.error(),
                  (Error{kXScreenSaverErrorDomain, testCase.code, testCase.description}));
        EXPECT_EQ(inhibitor.release(1)->code, kUnknownXHold);
    }
}

}  // namespace
}  // namespace corvane::power
