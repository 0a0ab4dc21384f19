#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/apps/BrewTestBed.h"

namespace corvane::testing {

namespace {

using Calls = std::vector<std::vector<std::string>>;

class AppInventoryTest : public BrewTest {
  protected:
    AppInventoryTest() { installScript("UninstallApp.sh", ""); }

    // A bundle with an Info plist of `info`, binary when asked.
    void bundle(const std::string& path, const PlistDictionary& info, bool binary = false) {
        const auto contents = root() / path.substr(1) / "Contents";
        std::filesystem::create_directories(contents);
        writePlistFile(contents / "Info.plist", info).value();
        if (binary) {
            const std::string xml = readFile(contents / "Info.plist");
            plist_t node = nullptr;
            plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
            ASSERT_NE(node, nullptr);
            char* bytes = nullptr;
            uint32_t length = 0;
            plist_to_bin(node, &bytes, &length);
            plist_free(node);
            std::ofstream(contents / "Info.plist", std::ios::binary | std::ios::trunc)
                << std::string(bytes, length);
            std::free(bytes);
            ASSERT_TRUE(readFile(contents / "Info.plist").starts_with("bplist"));
        }
    }
    std::vector<apps::AppModel> casks(bool withVersions) {
        auto done = std::make_shared<CallWaiter<std::vector<apps::AppModel>>>();
        manager()->getInstalledApps(withVersions, done->completion());
        EXPECT_TRUE(
            pumpMainUntil([&] { return done->completions() > 0; }, std::chrono::seconds(30)));
        pumpMainUntilIdle();
        EXPECT_EQ(done->completions(), 1);
        return done->wait(std::chrono::milliseconds(0)).value_or(std::vector<apps::AppModel>{});
    }
    std::pair<bool, std::string> uninstall(const std::string& id, const std::string& name,
                                           std::optional<std::string> token) {
        BrewOutcome outcome;
        apps::AppManager::MacOSAppManager(environment)
            .uninstallApp(id, name, token, outcome.completion());
        return outcome.wait();
    }
};

TEST_F(AppInventoryTest, ScanListsBundlesOfTheThreeFoldersInOrder) {
    bundle("/Applications/Same.app", {{"CFBundleName", "Same"},
                                      {"CFBundleIdentifier", "com.same"},
                                      {"CFBundleShortVersionString", "1.0"}});
    bundle("/Users/nobody/Applications/Same.app", {{"CFBundleName", "Same"}}, true);
    bundle("/System/Applications/Nameless.app", {{"CFBundleIdentifier", "com.nameless"}});
    writeExecutable(root() / "Applications/Y.app", "not a bundle");

    const auto apps = apps::AppManager::MacOSAppManager(environment).getInstalledApps();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].path, "/Applications/Same.app");
    EXPECT_EQ(apps[0].bundleID, "com.same");
    EXPECT_EQ(apps[0].version, "1.0");
    EXPECT_EQ(apps[0].isSystemApp, false);
    EXPECT_EQ(apps[0].isHomebrewApp, false);
    EXPECT_EQ(apps[1].name, "Nameless");
    EXPECT_EQ(apps[1].isSystemApp, true);
    EXPECT_EQ(apps[2].path, "/Users/nobody/Applications/Same.app");
    EXPECT_EQ(apps[2].name, "Same");
    EXPECT_FALSE(apps[2].version.has_value());
}

TEST_F(AppInventoryTest, UnreadableFolderIsLoggedAndTheOthersAreScanned) {
    bundle("/Users/nobody/Applications/Mine.app", {{"CFBundleName", "Mine"}});
    writeExecutable(root() / "Applications", "a file where the folder should be");
    const auto apps = apps::AppManager::MacOSAppManager(environment).getInstalledApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Mine");
    EXPECT_TRUE(log->contains("Error accessing /Applications: "));
    EXPECT_TRUE(log->contains("Error accessing /System/Applications: "));
}

TEST_F(AppInventoryTest, InstalledCasksWithTheirVersions) {
    stubFile("brew.list.out", "a\nb\n");
    const auto plain = casks(false);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].name, "a");
    EXPECT_EQ(plain[0].token, "a");
    EXPECT_EQ(plain[1].isHomebrewApp, true);
    EXPECT_EQ(stubCalls("brew").back(), (std::vector<std::string>{"list", "--cask", "-1"}));

    const std::string head = R"({"casks":[{"token":"x","version":"9","name":[],"artifacts":[],)";
    stubFile("brew.info.a.out", head + R"("installed":"1.5"}]})");
    stubFile("brew.info.b.out", head + R"("installed":null}]})");
    const auto versioned = casks(true);
    ASSERT_EQ(versioned.size(), 2u);
    for (const auto& app : versioned) {
        EXPECT_EQ(app.version, app.token == "a" ? std::optional<std::string>("1.5") : std::nullopt)
            << app.name;
    }

    stubFile("brew.list.out", "");
    EXPECT_TRUE(casks(true).empty());
    EXPECT_TRUE(log->has(LogLevel::INFO, "No apps to find version for"));
}

TEST_F(AppInventoryTest, RemovalScriptArgumentsAndOutcomes) {
    uninstall("com.x", "X", std::nullopt);
    uninstall("com.x", "X", "x-cask");
    EXPECT_EQ(stubCalls("UninstallApp.sh"),
              (Calls{{"-i", "com.x", "-n", "X"}, {"-i", "com.x", "-n", "X", "-t", "x-cask"}}));
    struct Case {
        std::string output;
        std::pair<bool, std::string> expected;
    };
    const Case cases[] = {
        {"Uninstallation failed\nX successfully uninstalled\n",
         {true, "Uninstallation failed\nX successfully uninstalled\n"}},
        {"Uninstallation failed\n", {false, "Uninstallation failed\n"}},
        {"something else\n", {true, ""}},
    };
    for (const auto& each : cases) {
        stubFile("UninstallApp.sh.out", each.output);
        EXPECT_EQ(uninstall("com.x", "X", std::nullopt), each.expected) << each.output;
    }
}

TEST_F(AppInventoryTest, CaskRemovalFallsBackToTheScriptByBundleIdentifier) {
    stubFile("brew.uninstall.out", "Error: a password is required\n");
    stubFile("brew.uninstall.status", "1");
    const std::string head = R"({"casks":[{"token":"fx","version":"1","name":[],)";
    stubFile("brew.info.fx.out", head + R"("artifacts":[{"app":["Fx.app"]}]}]})");
    stubFile("brew.info.noid.out", head + R"("artifacts":[{"app":["NoId.app"]}]}]})");
    stubFile("brew.info.unknown.out", "Error: not a cask\n");
    bundle("/Applications/Fx.app", {{"CFBundleIdentifier", "com.fx"}});
    bundle("/Applications/NoId.app", {{"CFBundleName", "NoId"}});
    stubFile("UninstallApp.sh.out", "Fx successfully uninstalled\n");

    struct Case {
        std::string token;
        std::pair<bool, std::string> expected;
    };
    const Case cases[] = {
        {"fx", {true, "Fx successfully uninstalled\n"}},
        {"noid", {false, "Not able to extract bundleID for NoId.app"}},
        {"unknown", {false, "Not able to extract appname unknown: Failed to decode brew JSON"}},
    };
    for (const auto& each : cases) {
        BrewOutcome outcome;
        apps::AppManager(environment).uninstallApplication(each.token, outcome.completion());
        EXPECT_EQ(outcome.wait(), each.expected) << each.token;
    }
    EXPECT_EQ(stubCalls("UninstallApp.sh"), (Calls{{"-i", "com.fx", "-n", "Fx.app", "-t", "fx"}}));
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "Uninstallation failed because a password is required for "
                         "brew.Fallback to normal uninstall."));
}

}  // namespace

}  // namespace corvane::testing
