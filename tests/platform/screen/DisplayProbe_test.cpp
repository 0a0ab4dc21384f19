#include "platform/screen/DisplayProbe.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "tests/support/PrivateDisplay.h"

namespace corvane::screen {
namespace {

using namespace std::chrono_literals;

// Long enough for any loaded machine: an answering server ends the wait at once.
constexpr std::chrono::milliseconds kAnswerBound = 30s;

TEST(X11DisplayProbe, AnswersOnlyWhileTheServerRunsAndAgainOnceItContinues) {
    const testing::PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    X11DisplayProbe probe(server.name());
    EXPECT_TRUE(probe.answers(kAnswerBound));

    // A stopped server takes the connection but never answers: each probe ends at its bound, the
    // second waiting on the first's connection.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    EXPECT_FALSE(probe.answers(200ms));
    EXPECT_FALSE(probe.answers(200ms));
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    EXPECT_TRUE(probe.answers(kAnswerBound));
    EXPECT_TRUE(probe.answers(kAnswerBound));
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
