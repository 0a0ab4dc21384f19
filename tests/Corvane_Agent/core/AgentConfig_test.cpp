#include "Corvane_Agent/core/AgentConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "platform/syslog/SystemLog.h"
#include "tests/support/RecordingSystemLogSink.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using RecordingSink = testing::RecordingSystemLogSink;

class AgentConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { previousSink_ = systemlog::installSink(sink_); }
    void TearDown() override { systemlog::installSink(previousSink_); }

    // Writes "AgentConfig.plist" in the data folder with `mode`, whatever the umask.
    std::filesystem::path writeConfig(const PlistValue& content, mode_t mode = 0644) {
        const auto file = AgentConfig::defaultFile();
        std::filesystem::create_directories(file.parent_path());
        EXPECT_TRUE(writePlistFile(file, content, mode));
        return file;
    }

    std::filesystem::path writeRawConfig(const std::string& bytes) {
        const auto file = AgentConfig::defaultFile();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

    testing::TempRoot root_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<systemlog::Sink> previousSink_;
};

bool printableAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

TEST_F(AgentConfigTest, WithoutFileEveryKeyHasItsCompiledDefault) {
    EXPECT_EQ(AgentConfig::defaultFile(), root_.dataFolder() / "AgentConfig.plist");
    const AgentConfig config = AgentConfig::load(AgentConfig::defaultFile());

    EXPECT_EQ(config, AgentConfig::defaults());
    EXPECT_EQ(config.logPassphrase.size(), 24u);
    EXPECT_EQ(config.logSalt.size(), 8u);
    EXPECT_EQ(config.cipherIV.size(), 16u);
    EXPECT_EQ(config.storedDataKeyMaterial.size(), 79u);
    EXPECT_EQ(config.remoteSupportKey.size(), 44u);
    EXPECT_EQ(config.remoteSupportIV.size(), 24u);
    for (const auto* text : {&config.logPassphrase, &config.cipherIV, &config.storedDataKeyMaterial,
                             &config.remoteSupportKey, &config.remoteSupportIV}) {
        EXPECT_TRUE(printableAscii(*text));
    }
    EXPECT_EQ(config.defaultServerPath, "https://corvane-mdm.example");
    EXPECT_EQ(config.downloadHost, "downloads.corvane.example");
    EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(AgentConfigTest, FileHoldingOneKeyOverridesThatKeyOnly) {
    struct Case {
        PlistDictionary file;
        void (*change)(AgentConfig&);
    };
    const Case cases[] = {
        {{{"DownloadHost", "mirror.corvane.example"}},
         [](AgentConfig& c) { c.downloadHost = "mirror.corvane.example"; }},
        {{{"LogSalt", PlistData{1, 2, 3, 4, 5, 6, 7, 8}}},
         [](AgentConfig& c) { c.logSalt = {1, 2, 3, 4, 5, 6, 7, 8}; }},
        {{{"CipherIV", "0123456789abcdef"}, {"UnknownKey", 5}},
         [](AgentConfig& c) { c.cipherIV = "0123456789abcdef"; }},
    };
    for (const auto& testCase : cases) {
        AgentConfig expected = AgentConfig::defaults();
        testCase.change(expected);
        EXPECT_EQ(AgentConfig::load(writeConfig(testCase.file)), expected);
    }
    EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(AgentConfigTest, UntrustworthyOrUnreadableFileIsIgnoredWithOneSystemLogLine) {
    const PlistDictionary secretContent{{"LogPassphrase", "SECRET-PASSPHRASE-VALUE!"}};
    struct Case {
        const char* what;
        mode_t mode;
        std::string bytes;  // replaces the plist when not empty
        const char* reason;
    };
    const Case cases[] = {
        {"group may write", 0664, "", "group or others"},
        {"others may write", 0646, "", "group or others"},
        {"not a plist", 0644, "SECRET-PASSPHRASE-VALUE! but no plist", "not a property-list"},
        {"array on top", 0644,
         "<plist version=\"1.0\"><array><string>SECRET-PASSPHRASE-VALUE!</string></array></plist>",
         "not a property-list"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const auto file =
            testCase.bytes.empty() ? writeConfig(secretContent) : writeRawConfig(testCase.bytes);
        ASSERT_EQ(::chmod(file.c_str(), testCase.mode), 0);
        const auto before = sink_->lines().size();

        EXPECT_EQ(AgentConfig::load(file), AgentConfig::defaults());

        const auto lines = sink_->lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find(testCase.reason), std::string::npos) << lines.back();
        EXPECT_EQ(lines.back().find("SECRET"), std::string::npos) << lines.back();
    }
}

TEST_F(AgentConfigTest, FolderInPlaceOfTheFileIsIgnored) {
    std::filesystem::create_directories(AgentConfig::defaultFile());
    EXPECT_EQ(AgentConfig::load(AgentConfig::defaultFile()), AgentConfig::defaults());
    EXPECT_EQ(sink_->lines().size(), 1u);
}

TEST_F(AgentConfigTest, FileOwnedByAnotherUserIsIgnored) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file away";
    }
    const auto file = writeConfig(PlistDictionary{{"DownloadHost", "evil.example"}});
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(AgentConfig::load(file), AgentConfig::defaults());
    ASSERT_EQ(sink_->lines().size(), 1u);
    EXPECT_NE(sink_->lines().front().find("another user"), std::string::npos);
}

TEST_F(AgentConfigTest, KeyOfTheWrongTypeKeepsItsDefaultAndIsNamedWithoutItsValue) {
    const auto file = writeConfig(PlistDictionary{
        {"LogSalt", "SECRET-SALT-AS-TEXT"},
        {"RemoteSupportKey", PlistData{'S', 'E', 'C', 'R', 'E', 'T'}},
        {"RemoteSupportIV", "fedcba9876543210"},
    });
    AgentConfig expected = AgentConfig::defaults();
    expected.remoteSupportIV = "fedcba9876543210";

    EXPECT_EQ(AgentConfig::load(file), expected);

    const auto lines = sink_->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"LogSalt\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"RemoteSupportKey\""), std::string::npos) << lines[1];
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        EXPECT_EQ(line.find("fedcba"), std::string::npos) << line;
    }
}

TEST_F(AgentConfigTest, TestsInstallTheirOwnSharedConfiguration) {
    AgentConfig own = AgentConfig::defaults();
    own.logPassphrase = "test-passphrase-of-24-ch";
    own.defaultServerPath = "https://127.0.0.1:8443";
    AgentConfig::setShared(own);
    const AgentConfig& handedOut = AgentConfig::shared();
    EXPECT_EQ(handedOut, own);

    AgentConfig other = own;
    other.downloadHost = "127.0.0.1";
    AgentConfig::setShared(other);
    EXPECT_EQ(AgentConfig::shared(), other);
    EXPECT_EQ(handedOut, own);  // still valid, still what it was
}

}  // namespace
}  // namespace corvane
