#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvane_Agent/apps/BrewHandler.h"
#include "tests/Corvane_Agent/apps/AppServiceTestBed.h"

namespace corvane::testing {

namespace {

TEST_F(AppServiceTest, BrewJobTypesChooseTheActionAndWordTheResult) {
    stubFile("brew.list.out", "fx\n");
    caskInfo("fx", "Fx.app");
    appBundle("/Applications/Fx.app", {{"CFBundleName", "Fx"}});
    stubFile("brew.upgrade.out", "boom\n");
    stubFile("brew.upgrade.status", "1");
    const std::string queueText = "Something went wrong. Please try again later.";
    struct Case {
        std::string type;
        std::string token;
        Outcome expected;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {"BREW_INSTALL", "fx", {true, "App already installed"}, {}},
        {"BREW_INSTALL",
         "firefox",
         {true, "firefox installed successfully"},
         {"reinstall firefox"}},
        {"BREW_UPDATE",
         "firefox",
         {false, "firefox update failed. Due to: " + queueText},
         {"upgrade firefox"}},
        {"BREW_UNINSTALL", "firefox", {true, "firefox uninstalled"}, {"uninstall firefox"}},
        {"brew_install", "firefox", {false, "No matching action type brew_install"}, {}},
        {" BREW_INSTALL", "firefox", {false, "No matching action type  BREW_INSTALL"}, {}},
        {"BREW_SETUP", "", {true, "Setup done successfully"}, {}},
    };
    const apps::BrewHandler handler(sharedService(), environment);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.type + " " + each.token);
        std::filesystem::remove(stubFolder() / "brew.args");
        BrewOutcome outcome;
        handler.handleBrewAction(each.type, each.token, outcome.completion());
        EXPECT_EQ(outcome.wait(), each.expected);
        EXPECT_EQ(actionRuns(), each.runs);
    }
    EXPECT_TRUE(log->has(LogLevel::ERROR, "firefox update failed due to: " + queueText));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Application is already installed for this token: fx."));
}

}  // namespace

}  // namespace corvane::testing
