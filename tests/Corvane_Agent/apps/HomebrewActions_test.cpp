#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/apps/BrewTestBed.h"

namespace corvane::testing {

namespace {

using Actions = apps::AppManager::HomebrewAppManager::Actions;
using Calls = std::vector<std::vector<std::string>>;

class HomebrewActionsTest : public BrewTest {
  protected:
    std::pair<bool, std::string> act(Actions action, const std::string& token) {
        BrewOutcome outcome;
        manager()->appAction(action, token, 0, outcome.completion());
        auto result = outcome.wait();
        EXPECT_EQ(outcome.waiter->completions(), 1);
        return result;
    }
    bool removeApp(const std::string& message) {
        auto done = std::make_shared<CallWaiter<bool>>();
        manager()->removeApp(message, done->completion());
        return done->wait().value_or(false);
    }
    std::pair<std::optional<std::string>, std::optional<apps::BrewCask>> info(
        const std::string& token) {
        using Reply = std::pair<std::optional<std::string>, std::optional<apps::BrewCask>>;
        auto done = std::make_shared<CallWaiter<Reply>>();
        manager()->getBrewInfo(token, [done = done->completion()](auto error, auto record) {
            done({std::move(error), std::move(record)});
        });
        return done->wait().value_or(Reply{});
    }
};

TEST_F(HomebrewActionsTest, AppdirOptionOnlyForAStandardUsersReinstallAndUpgrade) {
    struct Case {
        bool isAdmin;
        Actions action;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {true, Actions::reInstall, {"reinstall", "--cask", "fx"}},
        {true, Actions::Update, {"upgrade", "--cask", "fx"}},
        {true, Actions::Uninstall, {"uninstall", "--cask", "fx"}},
        {false, Actions::reInstall, {"reinstall", "--cask", "--appdir=~/Applications", "fx"}},
        {false, Actions::Update, {"upgrade", "--cask", "--appdir=~/Applications", "fx"}},
        {false, Actions::Uninstall, {"uninstall", "--cask", "fx"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.arguments.front() + (each.isAdmin ? " admin" : " standard"));
        std::filesystem::remove(stubFolder() / "brew.args");
        environment.adminCheck = std::make_shared<FixedAdminCheck>(each.isAdmin);
        EXPECT_TRUE(act(each.action, "fx").first);
        EXPECT_EQ(stubCalls("brew"), Calls{each.arguments});
    }
    EXPECT_TRUE(log->has(LogLevel::INFO, "Default action does not require appdir"));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Non-admin user detected, using --appdir flag"));
}

TEST_F(HomebrewActionsTest, ReinstallRecoversThreeTimesThenReportsTheFourthRun) {
    stubFile("brew.reinstall.out", "Error: Checksum mismatch\n");
    stubFile("brew.reinstall.status", "1");
    EXPECT_EQ(act(Actions::reInstall, "fx"),
              std::pair(false, std::string("Error: Checksum mismatch\n")));
    const Calls reinstall = {{"reinstall", "--cask", "fx"}};
    const Calls forced = {{"uninstall", "--cask", "--force", "fx"}};
    EXPECT_EQ(stubCalls("brew"), (Calls{reinstall[0], forced[0], reinstall[0], forced[0],
                                        reinstall[0], forced[0], reinstall[0]}));

    std::filesystem::remove(stubFolder() / "brew.args");
    stubFile("brew.upgrade.out", "Error: Checksum mismatch\n");
    stubFile("brew.upgrade.status", "1");
    EXPECT_FALSE(act(Actions::Update, "fx").first);
    EXPECT_EQ(stubCalls("brew"), (Calls{{"upgrade", "--cask", "fx"}}));
}

TEST_F(HomebrewActionsTest, BundleInTheWayIsDeletedAsRootBeforeTheNextAttempt) {
    std::filesystem::create_directories(root() / "Applications/X.app/Contents");
    stubFile("brew.reinstall.out",
             "Error: It seems there is already a Binary at '/Applications/X.app'.\n");
    stubFile("brew.reinstall.status", "1");
    stubFile("brew.uninstall.out", "Error: Cask 'fx' is not installed.\n");
    stubFile("brew.uninstall.status", "1");
    act(Actions::reInstall, "fx");
    EXPECT_FALSE(std::filesystem::exists(root() / "Applications/X.app"));
    EXPECT_EQ(stubCalls("brew").size(), 7u);
}

TEST_F(HomebrewActionsTest, RemoveAppDeletesOnlyABundleDirectlyInAnApplicationsFolder) {
    const auto userApps = root() / "Users/nobody/Applications";
    for (const auto& folder :
         {root() / "Applications", userApps, root() / "Users/other/Applications",
          root() / "etc/x.app", root() / "Applications/Sub/Y.app"}) {
        std::filesystem::create_directories(folder);
    }
    std::filesystem::create_directories(root() / "Applications/X.app");
    std::filesystem::create_directories(userApps / "X.app");
    std::filesystem::create_directories(root() / "Users/other/Applications/X.app");
    std::filesystem::create_directories(root() / "outside.app");
    std::filesystem::create_directory_symlink(root() / "outside.app",
                                              root() / "Applications/Link.app");

    EXPECT_TRUE(removeApp("already a Binary at '/Users/nobody/Applications/X.app'."));
    EXPECT_FALSE(std::filesystem::exists(userApps / "X.app"));
    EXPECT_TRUE(std::filesystem::exists(root() / "Applications/X.app"));

    for (const std::string message :
         {"at '/Users/other/Applications/X.app'.", "at '/Applications/../etc/x.app'.",
          "at '/Applications/Link.app'.", "at '/Applications/Sub/Y.app'.", "no path at all"}) {
        SCOPED_TRACE(message);
        EXPECT_FALSE(removeApp(message));
    }
    EXPECT_TRUE(std::filesystem::exists(root() / "Users/other/Applications/X.app"));
    EXPECT_TRUE(std::filesystem::exists(root() / "etc/x.app"));
    EXPECT_TRUE(std::filesystem::exists(root() / "outside.app"));
    EXPECT_TRUE(std::filesystem::exists(root() / "Applications/Sub/Y.app"));
    EXPECT_TRUE(std::filesystem::exists(root() / "Applications/X.app"));
}

TEST(BrewCaskTest, DecodesArtifactsAndOptionalFields) {
    struct Case {
        std::string json;
        std::optional<apps::BrewCask::Cask::Artifact> firstArtifact;
        std::string installed;
    };
    const std::string head = R"({"casks":[{"token":"fx","version":"1","name":["Fx"],)";
    const Case cases[] = {
        {head + R"("installed":"1.2","artifacts":[{"app":["Fx.app","Other"]}]}]})",
         apps::BrewCask::Cask::Artifact{"app", {"Fx.app", "Other"}}, "1.2"},
        {head + R"("installed":null,"artifacts":["bare"]}]})",
         apps::BrewCask::Cask::Artifact{"unknown", {"bare"}}, ""},
        {head + R"("artifacts":[{"uninstall":[{"quit":"x"}]}]}]})",
         apps::BrewCask::Cask::Artifact{"uninstall", {}}, ""},
        {head + R"("artifacts":[{}]}]})", apps::BrewCask::Cask::Artifact{"unknown", {}}, ""},
        {head + R"("installed":"2"}]})", std::nullopt, ""},
        // A repeated key keeps its first place and takes its last value.
        {head + R"("artifacts":[{"b":["1"],"a":["2"],"b":["3"]}]}]})",
         apps::BrewCask::Cask::Artifact{"b", {"3"}}, ""},
        // Brew runs as the console user, who controls what it prints: nesting past the limit is
        // refused before anything walks it.
        {head + R"("artifacts":[{"app":)" + std::string(100000, '[') + std::string(100000, ']') +
             "}]}]}",
         std::nullopt, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.json);
        const auto record = apps::BrewCask::decode(each.json);
        if (!each.firstArtifact) {
            EXPECT_FALSE(static_cast<bool>(record));
            continue;
        }
        ASSERT_TRUE(static_cast<bool>(record));
        ASSERT_EQ(record->casks.size(), 1u);
        ASSERT_FALSE(record->casks[0].artifacts.empty());
        EXPECT_EQ(record->casks[0].artifacts[0], *each.firstArtifact);
        EXPECT_EQ(record->casks[0].installed, each.installed);
    }
    const auto encoded = apps::BrewCask::encode(apps::BrewCask::AnyValue{});
    ASSERT_FALSE(static_cast<bool>(encoded));
    EXPECT_EQ(encoded.error().description, "Encoding not supported");
}

TEST_F(HomebrewActionsTest, CaskInformationAndItsAppName) {
    stubFile("brew.info.fx.out", R"({"casks":[{"token":"fx","version":"1","name":["Fx"],)"
                                 R"("artifacts":[{"zap":["x"]},{"app":["Fx.app"]}]}]})");
    stubFile("brew.info.none.out",
             R"({"casks":[{"token":"none","version":"1","name":[],"artifacts":[]}]})");
    stubFile("brew.info.bad.out", "Error: Cask 'bad' is unavailable\n");
    stubFile("brew.info.bad.status", "1");
    // The console user controls what brew prints: a tree nested past the limit is refused, and
    // the log line names why without quoting it.
    stubFile("brew.info.deep.out", std::string(100000, '[') + std::string(100000, ']'));

    const auto [error, record] = info("bad");
    EXPECT_EQ(error, "Failed to decode brew JSON");
    EXPECT_FALSE(static_cast<bool>(record));
    EXPECT_TRUE(log->contains("Brew JSON Decoding Failed. "));
    const auto [deepError, deepRecord] = info("deep");
    EXPECT_EQ(deepError, "Failed to decode brew JSON");
    EXPECT_FALSE(static_cast<bool>(deepRecord));
    EXPECT_TRUE(
        log->contains("Brew JSON Decoding Failed. The data is not valid JSON: the JSON nests "
                      "deeper than 64 levels"));

    struct Case {
        std::string token;
        std::pair<bool, std::string> expected;
    };
    for (const auto& [token, expected] :
         {Case{"fx", {true, "Fx.app"}}, Case{"none", {false, "Unabled to find"}},
          Case{"bad", {false, "Failed to decode brew JSON"}}}) {
        BrewOutcome outcome;
        manager()->getAppNameFromToken(token, outcome.completion());
        EXPECT_EQ(outcome.wait(), expected) << token;
    }
    EXPECT_EQ(stubCalls("brew").front(),
              (std::vector<std::string>{"info", "--cask", "--json=v2", "bad"}));
}

TEST_F(HomebrewActionsTest, TokenSearchUsesTheBundleName) {
    stubFile("brew.search.Foo.app.out", "\n  foo-cask \t\nfoo-two\n");
    struct Case {
        std::string name;
        std::string searched;
        std::pair<bool, std::string> expected;
    };
    const Case cases[] = {
        {"Foo", "Foo.app", {true, "foo-cask"}},
        {"Foo.APP", "Foo.APP", {false, "Unabled to find"}},
    };
    for (const auto& each : cases) {
        std::filesystem::remove(stubFolder() / "brew.args");
        BrewOutcome outcome;
        manager()->getTokenFromAppName(each.name, outcome.completion());
        EXPECT_EQ(outcome.wait(), each.expected);
        EXPECT_EQ(stubCalls("brew"), (Calls{{"search", "--casks", each.searched}}));
    }
    EXPECT_TRUE(log->has(LogLevel::INFO, "Foo - [\"foo-cask\", \"foo-two\"]"));
}

}  // namespace

}  // namespace corvane::testing
