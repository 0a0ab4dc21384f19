#include "Corvane_Agent/core/FixedPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/BrandingManager.h"
#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"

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

class BrandingTest : public testing::RootStepsTest {
  protected:
    fs::path banner() const { return bed_.root.path() / "Library/Security/PolicyBanner.txt"; }
    fs::path wallpapers() const { return dataFolder() / "wallpapers"; }
};

TEST_F(BrandingTest, WallpapersAreEmptiedAndBannerDeletedAsRoot) {
    bed_.root.writeFile("Library/Security/PolicyBanner.txt", "Authorised use only");
    bed_.root.writeFile("Library/Application Support/CorvaneVornMac/wallpapers/w.png", "png");
    bed_.root.writeFile("Library/Application Support/CorvaneVornMac/wallpapers/old/x.png", "png");
    ObservedHelper helper(bed_.remote);
    BrandingManager branding(helper);

    branding.removeBranding();

    EXPECT_TRUE(fs::is_directory(wallpapers()));
    EXPECT_TRUE(fs::is_empty(wallpapers()));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Deleted file: " + (wallpapers() / "w.png").string()));
    ASSERT_TRUE(helper.replies->waitFor(1));
    EXPECT_FALSE(fs::exists(banner()));

    bed_.root.writeFile("Library/Security/PolicyBanner.txt", "again");
    branding.removeBranding();
    ASSERT_TRUE(helper.replies->waitFor(2));
    EXPECT_FALSE(fs::exists(banner())) << "also with the wallpapers already gone";
    EXPECT_NE(bed_.helperLog().find("\"rm\", \"-f\", \"" + banner().string() + "\""),
              std::string::npos);
}

TEST_F(BrandingTest, WithoutDataFolderNothingIsRemoved) {
    fs::remove_all(dataFolder());
    bed_.root.writeFile("Library/Security/PolicyBanner.txt", "kept");
    testing::CountingProxySource helper;

    BrandingManager(helper).removeBranding();

    EXPECT_EQ(helper.calls, 0);
    EXPECT_TRUE(fs::exists(banner()));
    EXPECT_FALSE(fs::exists(dataFolder()));
    EXPECT_TRUE(log_->entries().empty());
}

}  // namespace
}  // namespace corvane
