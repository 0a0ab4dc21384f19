#include "Corvane_Agent/core/URLUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Corvane_Agent/core/AgentConfig.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(URLUtil, LaunchHdIsTheScriptFolderWithoutTrailingSlashPlusComponents) {
    testing::TempRoot root;
    const fs::path folder = root.dataFolder() / "components/launchhd";
    const URLUtil launchhd(URLUtil::predefined::launchhd);

    const auto base = launchhd.generate({});
    ASSERT_TRUE(base);
    EXPECT_EQ(base->absoluteString(), Url::fileURL(folder).absoluteString());
    EXPECT_FALSE(base->absoluteString().ends_with("/"));

    const auto script = launchhd.generate({"UserCreation.sh"});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->filePath(), folder / "UserCreation.sh");

    const auto nested = launchhd.generate({"sub/dir", "x.sh"});
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->filePath(), folder / "sub/dir/x.sh");
}

TEST(URLUtil, CustomFileStartsAtItsFirstComponent) {
    testing::TempRoot root;
    const URLUtil custom(URLUtil::predefined::custom_file);

    const auto plist =
        custom.generate({"/Applications", "Notes Pad.app", "Contents", "Info.plist"});
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->scheme(), "file");
    EXPECT_EQ(plist->filePath(), root.path() / "Applications/Notes Pad.app/Contents/Info.plist");

    const auto single = custom.generate({"/Applications"});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->filePath(), root.path() / "Applications");

    const auto relative = custom.generate({"logs", "a.txt"});
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->filePath(), fs::current_path() / "logs/a.txt");
}

TEST(URLUtil, CustomFileWithoutComponentsGivesNothingAndLogsAnError) {
    auto rec = testing::RecordingLogWriter::install();
    EXPECT_FALSE(URLUtil(URLUtil::predefined::custom_file).generate({}));
    EXPECT_TRUE(rec->has(LogLevel::ERROR, "Error: No components provided."));
    rec->uninstall();
}

TEST(URLUtil, VelmIsTheConfiguredDownloadHostPlusProductPath) {
    const AgentConfig saved = AgentConfig::shared();
    AgentConfig config = saved;
    const URLUtil velm(URLUtil::predefined::velm);

    config.downloadHost = "mirror.corvane.example";
    AgentConfig::setShared(config);
    const auto address = velm.generate({});
    ASSERT_TRUE(address);
    EXPECT_EQ(address->absoluteString(), "mirror.corvane.example/products/corvane/macos");
    const auto package = velm.generate({"latest.pkg"});
    ASSERT_TRUE(package);
    EXPECT_EQ(package->absoluteString(),
              "mirror.corvane.example/products/corvane/macos/latest.pkg");

    config.downloadHost = "not a host";
    AgentConfig::setShared(config);
    EXPECT_FALSE(velm.generate({}));
    EXPECT_FALSE(velm.generate({"latest.pkg"}));

    AgentConfig::setShared(saved);
}

}  // namespace
}  // namespace corvane
