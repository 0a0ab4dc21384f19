#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // The folder scan's list, once its completion has run.
    std::vector<apps::AppModel> installedApps() {
        auto done = std::make_shared<CallWaiter<std::vector<apps::AppModel>>>();
        apps::AppManager::MacOSAppManager(environment).getInstalledApps(done->completion());
        return done->wait(std::chrono::seconds(30)).value_or(std::vector<apps::AppModel>{});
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

    const auto apps = installedApps();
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
    const auto apps = installedApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Mine");
    EXPECT_TRUE(log->contains("Error accessing /Applications: "));
    // A bundle folder that does not exist, as on any Linux machine, is no error.
    EXPECT_FALSE(log->contains("Error accessing /System/Applications"));
}

// The user's own bundle folder may hold anything the user made: an information file that is a
// FIFO is not waited on, and one that is the user's link to a root-only file is not followed; the
// bundles are listed by their folder names.
TEST_F(AppInventoryTest, UsersBundleInformationIsNeitherWaitedOnNorReadThroughTheirLinks) {
    bundle("/Etc/Secret.app", {{"CFBundleName", "SECRET"}, {"CFBundleIdentifier", "SECRET"}});
    std::filesystem::permissions(root() / "Etc/Secret.app/Contents/Info.plist",
                                 std::filesystem::perms::owner_read);
    const auto user = root() / "Users/nobody/Applications";
    std::filesystem::create_directories(user / "Pipe.app/Contents");
    ASSERT_EQ(::mkfifo((user / "Pipe.app/Contents/Info.plist").c_str(), 0644), 0);
    std::filesystem::create_directories(user / "Link.app/Contents");
    std::filesystem::create_symlink(root() / "Etc/Secret.app/Contents/Info.plist",
                                    user / "Link.app/Contents/Info.plist");
    ASSERT_EQ(::lchown((user / "Link.app/Contents/Info.plist").c_str(), 65534, 65534), 0);

    auto apps = installedApps();
    std::sort(apps.begin(), apps.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, "Link");
    EXPECT_EQ(apps[0].bundleID, std::nullopt);
    EXPECT_EQ(apps[1].name, "Pipe");
}

// On Linux the applications are the desktop entries a user can start: the system's, flatpak's and
// the console user's own, read by a child that is the user; a user's entry of a system entry's id
// neither hides nor replaces it. The Debian package that owns an entry gives its version, and its
// priority says whether it is part of the base system.
TEST_F(AppInventoryTest, DesktopEntriesWithTheirPackagesVersions) {
    const auto write = [&](const std::string& path, const std::string& content) {
        std::filesystem::create_directories((root() / path).parent_path());
        std::ofstream(root() / path, std::ios::trunc) << content;
    };
    const auto entry = [](const std::string& keys) {
        return "# a comment\n[Desktop Entry]\nType=Application\n" + keys +
               "\n[Desktop Action new]\nName=Other\nExec=other\n";
    };
    write("etc/passwd", "nobody:x:65534:65534:nobody:/home/nobody:/usr/sbin/nologin\n");
    const std::string system = "usr/share/applications/";
    write(system + "org.gnome.Calculator.desktop",
          entry("Name[de]=Rechner\nName=Calculator\nExec=gnome-calculator"));
    write(system + "info.desktop", entry("Name=Info\\sViewer\nExec=info"));
    write(system + "kde4/okular.desktop", entry("Name=Okular\nExec=okular %U"));
    write(system + "firefox-esr.desktop", entry("Name=Firefox ESR\nExec=firefox-esr"));
    write(system + "settings-panel.desktop", entry("Name=Panel\nExec=panel\nNoDisplay=true"));
    write(system + "no-program.desktop", entry("Name=Nothing to run"));
    write(system + "portal.desktop", entry("Name=Portal\nDBusActivatable=true"));
    write(system + "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x\n");
    write(system + "mimeinfo.cache", "[MIME Cache]\n");
    const std::string user = "home/nobody/.local/share/applications/";
    write(user + "firefox-esr.desktop", entry("Name=Firefox ESR\nExec=firefox-esr\nHidden=true"));
    write(user + "mytool.desktop", entry("Name=My Tool\nExec=/home/nobody/bin/mytool"));
    write("var/lib/flatpak/exports/share/applications/org.example.Paint.desktop",
          entry("Name=Paint\nExec=/usr/bin/flatpak run org.example.Paint"));
    write(
        "var/lib/flatpak/app/org.example.Paint/current/active/files/share/metainfo/"
        "org.example.Paint.metainfo.xml",
        "<component><releases><release version=\"2.1\" date=\"2024-01-01\"/>"
        "<release version=\"2.0\"/></releases></component>");
    write("var/lib/dpkg/status",
          "Package: gnome-calculator\nStatus: install ok installed\nPriority: optional\n"
          "Version: 1:43.0.1-2\nDescription: calculator\n of GNOME\n\n"
          "Package: info\nStatus: install ok installed\nPriority: important\n"
          "Version: 6.8-6+b1\n\n"
          "Package: firefox-esr\nStatus: install ok installed\nPriority: optional\n"
          "Version: 115.5.0esr-1~deb12u1\n\n"
          "Package: portal-tool\nStatus: deinstall ok config-files\nPriority: required\n"
          "Version: 1.0\n");
    write("var/lib/dpkg/info/gnome-calculator.list",
          "/.\n/usr\n/usr/bin/gnome-calculator\n"
          "/usr/share/applications/org.gnome.Calculator.desktop\n");
    write("var/lib/dpkg/info/info:amd64.list", "/usr/share/applications/info.desktop\n");
    write("var/lib/dpkg/info/firefox-esr.list", "/usr/share/applications/firefox-esr.desktop\n");
    write("var/lib/dpkg/info/portal-tool.list", "/usr/share/applications/portal.desktop\n");

    const auto desktop = [](const char* name, const char* id, const std::string& path,
                            std::optional<std::string> version, bool system, bool user = false) {
        apps::AppModel app;
        app.isUserWritten = user;
        app.name = name;
        app.bundleID = id;
        app.version = std::move(version);
        app.path = path;
        app.isSystemApp = system;
        app.isHomebrewApp = false;
        return app;
    };
    const std::vector<apps::AppModel> expected = {
        desktop("Firefox ESR", "firefox-esr.desktop", "/usr/share/applications/firefox-esr.desktop",
                "115.5.0esr-1~deb12u1", false),
        desktop("Info Viewer", "info.desktop", "/usr/share/applications/info.desktop", "6.8-6+b1",
                true),
        desktop("Okular", "kde4-okular.desktop", "/usr/share/applications/kde4/okular.desktop",
                std::nullopt, false),
        desktop("My Tool", "mytool.desktop",
                "/home/nobody/.local/share/applications/mytool.desktop", std::nullopt, false, true),
        desktop("Paint", "org.example.Paint.desktop",
                "/var/lib/flatpak/exports/share/applications/org.example.Paint.desktop", "2.1",
                false),
        desktop("Calculator", "org.gnome.Calculator.desktop",
                "/usr/share/applications/org.gnome.Calculator.desktop", "1:43.0.1-2", false),
        desktop("Portal", "portal.desktop", "/usr/share/applications/portal.desktop", std::nullopt,
                false),
    };
    EXPECT_EQ(installedApps(), expected);
}

// The agent's desktop entry launches its bundle: the agent is listed once, as its bundle, and by
// its entry only where the bundle is not there; a user's entry of that id is the user's own.
TEST_F(AppInventoryTest, ABundlesOwnLauncherIsNotListedApart) {
    environment.bundleLaunchers = {{"corvane-agent.desktop", "/Applications/Corvane Agent.app"}};
    const auto write = [&](const std::string& path) {
        std::filesystem::create_directories((root() / path).parent_path());
        std::ofstream(root() / path, std::ios::trunc)
            << "[Desktop Entry]\nType=Application\nName=Corvane Agent\nExec=agent\n";
    };
    write("usr/share/applications/corvane-agent.desktop");
    const auto paths = [&] {
        std::vector<std::string> listed;
        for (const auto& app : installedApps()) {
            listed.push_back(app.path.value_or(""));
        }
        return listed;
    };
    EXPECT_EQ(paths(), std::vector<std::string>{"/usr/share/applications/corvane-agent.desktop"});

    bundle("/Applications/Corvane Agent.app", {{"CFBundleName", "Corvane Agent"}});
    EXPECT_EQ(paths(), std::vector<std::string>{"/Applications/Corvane Agent.app"});

    std::filesystem::remove(root() / "usr/share/applications/corvane-agent.desktop");
    std::filesystem::create_directories(root() / "etc");
    std::ofstream(root() / "etc/passwd", std::ios::app)
        << "nobody:x:65534:65534:nobody:/home/nobody:/usr/sbin/nologin\n";
    write("home/nobody/.local/share/applications/corvane-agent.desktop");
    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "/Applications/Corvane Agent.app",
                           "/home/nobody/.local/share/applications/corvane-agent.desktop"}));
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
