#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "platform/ui/QuitRequests.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/support/EndBeforeStaticDestruction.h"

namespace corvane {
namespace {

// Before any thread starts, as the agent's main() does: only the watcher takes the signals.
const bool kSignalsBlocked = ui::QuitRequests::blockQuitSignals();
// The delegate's services keep threads that run until the process ends.
const bool kEndsBeforeStaticDestruction = testing::endBeforeStaticDestruction();

using Reply = AppDelegate::TerminateReply;

class QuitTest : public testing::ShellTest {};

TEST_F(QuitTest, OnlyTheSystemsQuitReasonsEndTheAgent) {
    // The wired inventory sends the closing to the analytics helper; the trace below reads the
    // stand-in's calls.
    const auto wired = deps_.inventory();
    deps_.setInventory(std::make_shared<shell::StandInDeviceInventory>(standInCalls_));
    struct Case {
        const char* name;
        std::optional<std::uint32_t> reason;
        Reply reply;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"log out", ui::fourCharCode("logo"), Reply::terminateNow,
         "applicationShouldTerminate-> Logout"},
        {"really log out", ui::fourCharCode("rlgo"), Reply::terminateNow,
         "applicationShouldTerminate-> Logout"},
        {"restart", ui::fourCharCode("rest"), Reply::terminateNow,
         "applicationShouldTerminate-> Restart"},
        {"restart dialog", ui::fourCharCode("rrst"), Reply::terminateNow,
         "applicationShouldTerminate-> Restart"},
        {"shut-down dialog", ui::fourCharCode("rsdn"), Reply::terminateNow,
         "applicationShouldTerminate-> Shutdown"},
        {"shut down", ui::fourCharCode("shut"), Reply::terminateNow,
         "applicationShouldTerminate-> Shutdown"},
        {"code 0", 0u, Reply::terminateCancel, "applicationShouldTerminate-> don't know"},
        {"other code", ui::fourCharCode("quit"), Reply::terminateCancel,
         "applicationShouldTerminate-> Cmd-Q, Quit menu item, ..., etc"},
        {"no reason", std::nullopt, Reply::terminateCancel,
         "applicationShouldTerminate-> Cmd-Q, Quit menu item, ..., etc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto from = log_->entries().size();
        EXPECT_EQ(delegate().applicationShouldTerminate(c.reason), c.reply);
        const auto lines = messages(from);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "[UI] setActivationPolicy(prohibited)");
        EXPECT_EQ(lines.back(), c.line);
        const bool closesRows =
            std::find(lines.begin(), lines.end(),
                      "[StandIn] AnalyticsHelper::agentKillOrUptimeDisableHandling") != lines.end();
        EXPECT_EQ(closesRows, c.reply == Reply::terminateNow);
    }

    deps_.setInventory(wired);
    const auto from = log_->entries().size();
    EXPECT_EQ(delegate().applicationShouldTerminate(ui::fourCharCode("logo")), Reply::terminateNow);
    const auto lines = messages(from);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "agentKillHandling kill handling got triggered"),
        lines.end());
}

TEST_F(QuitTest, TerminationSavesTheStoreThenTheCountdownThenItsTimer) {
    delegate().handleQuitRequest(std::nullopt);
    EXPECT_FALSE(terminated_.load());
    EXPECT_EQ(standInCount("CoreDataHelper::saveContext"), 0u);

    delegate().handleQuitRequest(ui::fourCharCode("logo"));
    EXPECT_TRUE(terminated_.load());
    const auto calls = standIns().calls();
    const std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"CoreDataHelper::saveContext",
                                              "OSLoginConditionalAccess::saveTimerState",
                                              "OSLoginConditionalAccess::saveCACheckTimerState",
                                              "OSLoginConditionalAccess::timer invalidate"}));
}

TEST_F(QuitTest, SignalsReachTheMainLoopAsQuitRequests) {
    ASSERT_TRUE(kSignalsBlocked);
    std::vector<std::optional<std::uint32_t>> received;
    auto requests = ui::QuitRequests::start(
        [&](std::optional<std::uint32_t> reason) { received.push_back(reason); });
    ASSERT_NE(requests, nullptr);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        ASSERT_EQ(kill(getpid(), signal), 0);
        const auto count = received.size();
        ASSERT_TRUE(testing::pumpMainUntil([&] { return received.size() > count; }));
    }
    EXPECT_EQ(received, (std::vector<std::optional<std::uint32_t>>{std::nullopt, std::nullopt,
                                                                   ui::fourCharCode("logo")}));
}

TEST_F(QuitTest, SigtermTakesTheSessionLayersReasonAndEndsAsRestart) {
    ASSERT_TRUE(kSignalsBlocked);
    auto requests = ui::QuitRequests::start(
        [this](std::optional<std::uint32_t> reason) { delegate().handleQuitRequest(reason); },
        DispatchQueue::main(),
        [](int signal) -> std::optional<std::uint32_t> {
            if (signal == SIGTERM) {
                return ui::fourCharCode("rest");
            }
            return ui::quitReasonForSignal(signal);
        });
    ASSERT_NE(requests, nullptr);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return terminated_.load(); }));
    EXPECT_GE(positionOf("applicationShouldTerminate-> Restart"), 0);
}

}  // namespace
}  // namespace corvane
