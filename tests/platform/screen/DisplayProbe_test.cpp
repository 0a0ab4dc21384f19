#include "platform/screen/DisplayProbe.h"

#include <gtest/gtest.h>
#include <signal.h>

// After gtest, whose names Xlib's macros would otherwise replace.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>

#include "tests/support/PrivateDisplay.h"

namespace corvane::screen {
namespace {

using namespace std::chrono_literals;

// Long enough for any loaded machine: an answering server ends the wait at once.
constexpr std::chrono::milliseconds kAnswerBound = 30s;

// What the display's user may do to keep every other client waiting, and its undoing: stop the
// server, or hold a grab on it from a client of their own.
struct Hold {
    const char* name;
    std::function<void(const testing::PrivateDisplay&, Display*)> start;
    std::function<void(const testing::PrivateDisplay&, Display*)> end;
};

TEST(X11DisplayProbe, AnswersOnlyWhileTheServerServesOthersAndAgainOnceItDoes) {
    const Hold holds[] = {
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
    for (const Hold& hold : holds) {
        const testing::PrivateDisplay server;
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        Display* client = XOpenDisplay(server.name().c_str());
        ASSERT_NE(client, nullptr);
        X11DisplayProbe probe(server.name());
        EXPECT_TRUE(probe.answers(kAnswerBound)) << hold.name;

        // Each probe ends at its bound, the second waiting on the first's connection.
        hold.start(server, client);
        EXPECT_FALSE(probe.answers(200ms)) << hold.name;
        EXPECT_FALSE(probe.answers(200ms)) << hold.name;
        hold.end(server, client);
        EXPECT_TRUE(probe.answers(kAnswerBound)) << hold.name;
        EXPECT_TRUE(probe.answers(kAnswerBound)) << hold.name;
        XCloseDisplay(client);
    }
}

// No server behind the number, and a name that is not one.
TEST(X11DisplayProbe, NoServerDoesNotAnswer) {
    for (const char* name : {":32767", ":0:junk"}) {
        X11DisplayProbe probe(name);
        EXPECT_FALSE(probe.answers(kAnswerBound)) << name;
    }
}

}  // namespace
}  // namespace corvane::screen
