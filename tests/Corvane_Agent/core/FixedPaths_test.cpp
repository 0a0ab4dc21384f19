#include "Corvane_Agent/core/FixedPaths.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/BrandingManager.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/support/BannerScript.h"
#include "tests/support/DebianGreeter.h"
#include "tests/support/FileReads.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// One test: the paths are fixed once per process, under this test's root folder.
TEST(FixedPaths, PathsLieUnderTheRootFolderAndTheDownloadHost) {
    testing::TempRoot root;
    const AgentConfig previous = AgentConfig::shared();
    AgentConfig config = AgentConfig::defaults();
    config.downloadHost = "mirror.corvane.example";
    AgentConfig::setShared(config);

    const fs::path launchhd = root.dataFolder() / "components/launchhd";
    EXPECT_EQ(FixedPaths::installPkgScriptPath(), (launchhd / "InstallPKG.sh").string());
    EXPECT_EQ(FixedPaths::installBrewScriptPath(), (launchhd / "InstallBrew.sh").string());
    EXPECT_EQ(FixedPaths::userCreationScriptPath(), (launchhd / "UserCreation.sh").string());
    EXPECT_EQ(FixedPaths::userVisibilityScriptPath(), (launchhd / "UserVisibility.sh").string());
    EXPECT_EQ(FixedPaths::glimtFolderPath(), (root.dataFolder() / "Glimt").string());
    EXPECT_EQ(
        FixedPaths::glimtLoginPluginBundlePath(),
        (root.path() / "Library/Security/SecurityAgentPlugins/GlimtLoginPlugin.bundle").string());
    // The bundle that root deletes does not follow the agent's working directory.
    const fs::path previousFolder = fs::current_path();
    fs::create_directories(root.path() / "tmp");
    fs::current_path(root.path() / "tmp");
    EXPECT_TRUE(fs::path(FixedPaths::glimtLoginPluginBundlePath()).is_absolute());
    EXPECT_EQ(
        FixedPaths::glimtLoginPluginBundlePath(),
        (root.path() / "Library/Security/SecurityAgentPlugins/GlimtLoginPlugin.bundle").string());
    fs::current_path(previousFolder);
    EXPECT_EQ(FixedPaths::homebrewPackageURL(),
              "https://mirror.corvane.example/products/corvane/macos/lib/homebrew-4.3.1.pkg");

    AgentConfig::setShared(previous);
    EXPECT_EQ(FixedPaths::homebrewPackageURL(),
              "https://mirror.corvane.example/products/corvane/macos/lib/homebrew-4.3.1.pkg")
        << "kept for the life of the process";
}

TEST(FixedPaths, WebSocketIdsCountFromOne) {
    EXPECT_EQ(nextWebSocketId(), 1);
    EXPECT_EQ(nextWebSocketId(), 2);
}

TEST(ServiceDefaults, SignInHostAndTimeServersAreSettings) {
    testing::TempRoot root;
    const AgentConfig defaults = AgentConfig::defaults();
    EXPECT_EQ(defaults.ntpServers.size(), 3u);
    EXPECT_FALSE(defaults.signInHost.empty());

    const auto file = AgentConfig::defaultFile();
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(writePlistFile(
        file, PlistValue(PlistDictionary{{"SignInHost", "login.example"},
                                         {"NTPServers", PlistArray{"t1.example", "t2.example"}}})));
    const AgentConfig loaded = AgentConfig::load(file);
    EXPECT_EQ(loaded.signInHost, "login.example");
    EXPECT_EQ(loaded.ntpServers, (std::vector<std::string>{"t1.example", "t2.example"}));

    ASSERT_TRUE(writePlistFile(
        file, PlistValue(PlistDictionary{{"NTPServers", PlistArray{"t1.example", 5}}})));
    EXPECT_EQ(AgentConfig::load(file).ntpServers, defaults.ntpServers);

    const AgentConfig previous = AgentConfig::shared();
    AgentConfig::setShared(loaded);
    EXPECT_EQ(service_defaults::azureAuthority(), "https://login.example/organizations");
    EXPECT_EQ(service_defaults::networkTimeServers(), loaded.ntpServers);
    AgentConfig::setShared(previous);
}

// The real helper, with a count of the replies whose handling has finished: the deletion is not
// waited for by its caller, but a test must not end while its call is still under way.
class ObservedHelper : public HelperProxySource {
  public:
    explicit ObservedHelper(HelperProxySource& helper) : helper_(helper) {}

    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        auto proxy = helper_.getRemote();
        if (!proxy) {
            return proxy;
        }
        return std::shared_ptr<HelperProtocol>(std::make_shared<Proxy>(proxy.value(), replies));
    }

    std::shared_ptr<testing::Collector<int>> replies = std::make_shared<testing::Collector<int>>();

  private:
    class Proxy : public HelperProtocol {
      public:
        Proxy(std::shared_ptr<HelperProtocol> proxy,
              std::shared_ptr<testing::Collector<int>> replies)
            : proxy_(std::move(proxy)), replies_(std::move(replies)) {}
        void executeScriptAt(std::vector<std::string> arguments,
                             std::function<void(HelperScriptReply)> then,
                             HelperCallOptions options) override {
            proxy_->executeScriptAt(
                std::move(arguments),
                [then = std::move(then), replies = replies_](HelperScriptReply reply) {
                    then(std::move(reply));
                    replies->completion()(1);
                },
                std::move(options));
        }
        void executeAsyncCommandAt(std::vector<std::string> arguments, const Url& outputFilePath,
                                   std::function<void(HelperAsyncReply)> then,
                                   HelperCallOptions options) override {
            proxy_->executeAsyncCommandAt(std::move(arguments), outputFilePath, std::move(then),
                                          std::move(options));
        }

      private:
        const std::shared_ptr<HelperProtocol> proxy_;
        const std::shared_ptr<testing::Collector<int>> replies_;
    };

    HelperProxySource& helper_;
};

// Debian's greeter under the root folder, and the banner script installed in the data folder.
class BrandingTest : public testing::RootStepsTest {
  protected:
    BrandingTest() {
        testing::layOutDebianGreeter(bed_.root.path());
        EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    }
    fs::path keyfile() const { return bed_.root.path() / "usr/share/gdm/dconf/95-corvane-banner"; }
    fs::path issue() const { return bed_.root.path() / "etc/issue.net"; }
    fs::path wallpapers() const { return dataFolder() / "wallpapers"; }
    std::string loginScreenBanner() const {
        EXPECT_EQ(testing::compileDebianGreeter(bed_.root.path()).status, 0);
        return testing::readDebianGreeter(bed_.root.path(), "banner-message-text");
    }
};

// The banner leaves the login screen, and /etc/issue.net is what it was before the first banner:
// the same bytes, or no file.
TEST_F(BrandingTest, WallpapersAreEmptiedAndBannerRemovedAsRoot) {
    bed_.root.writeFile("Library/Application Support/CorvaneVornMac/wallpapers/w.png", "png");
    bed_.root.writeFile("Library/Application Support/CorvaneVornMac/wallpapers/old/x.png", "png");
    ObservedHelper helper(bed_.remote);
    BrandingManager branding(helper);
    std::size_t replies = 0;
    for (const std::optional<std::string>& before :
         {std::optional<std::string>("Debian GNU/Linux 12 \\n \\l\n\n"),
          std::optional<std::string>()}) {
        SCOPED_TRACE(before ? "an issue.net of its own" : "no issue.net");
        if (before) {
            bed_.root.writeFile("etc/issue.net", *before);
        }
        const auto set = testing::runBannerScript(launchhd() / "SetPolicyBanner.sh",
                                                  base64Encode(std::string("Authorised only")));
        ASSERT_EQ(set.status, 0) << set.output;
        ASSERT_EQ(loginScreenBanner(), "'Authorised only'\n");

        branding.removeBranding();
        ASSERT_TRUE(helper.replies->waitFor(++replies));
        EXPECT_EQ(loginScreenBanner(), "");
        EXPECT_FALSE(fs::exists(keyfile()));
        EXPECT_EQ(fs::exists(issue()), before.has_value());
        if (before) {
            EXPECT_EQ(testing::readFile(issue()), *before);
        }
        EXPECT_FALSE(fs::exists(bed_.root.path() / "etc/issue.net.corvane-saved"));
        EXPECT_FALSE(fs::exists(bed_.root.path() / "etc/issue.net.corvane-made"));
        fs::remove(issue());
    }
    EXPECT_TRUE(fs::is_directory(wallpapers()));
    EXPECT_TRUE(fs::is_empty(wallpapers()));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Deleted file: " + (wallpapers() / "w.png").string()));

    // With nothing of a banner left the helper is not asked.
    testing::CountingProxySource counting;
    BrandingManager(counting).removeBranding();
    EXPECT_EQ(counting.calls, 0);
}

TEST_F(BrandingTest, WithoutDataFolderNothingIsRemoved) {
    fs::remove_all(dataFolder());
    bed_.root.writeFile("usr/share/gdm/dconf/95-corvane-banner", "kept");
    testing::CountingProxySource helper;

    BrandingManager(helper).removeBranding();

    EXPECT_EQ(helper.calls, 0);
    EXPECT_TRUE(fs::exists(keyfile()));
    EXPECT_FALSE(fs::exists(dataFolder()));
    EXPECT_TRUE(log_->entries().empty());
}

}  // namespace
}  // namespace corvane
