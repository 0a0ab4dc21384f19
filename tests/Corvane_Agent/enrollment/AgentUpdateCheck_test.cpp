#include "Corvane_Agent/enrollment/AgentUpdateCheck.h"

#include <gtest/gtest.h>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"

namespace corvane {
namespace {

class AgentUpdateCheckTest : public testing::EnrollmentTest {};

TEST_F(AgentUpdateCheckTest, RememberedVersionOnlyMovesForward) {
    struct Case {
        const char* name;
        std::optional<std::string> remembered;
        std::string running;
        bool updated;
        std::string rememberedAfter;
        bool logsNotUpdated;
    };
    const std::vector<Case> cases = {
        {"first start", std::nullopt, "5.2.1", true, "5.2.1", false},
        {"empty remembered", "", "5.2.1", true, "5.2.1", false},
        {"same version", "5.2.1", "5.2.1", false, "5.2.1", true},
        {"numeric comparison", "5.2.9", "5.2.10", true, "5.2.10", false},
        {"downgrade", "5.3.0", "5.2.9", false, "5.3.0", false},
        {"equal after trimming", " 5.2.1", "5.2.1", false, " 5.2.1", false},
        {"no version in the build", "5.2.1", "", false, "5.2.1", false},
        {"no version, first start", std::nullopt, "", true, "0.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences().remove("AgentVersion");
        if (c.remembered) {
            preferences().set("AgentVersion", PlistValue(*c.remembered));
        }
        const auto before = log_->entries().size();
        EXPECT_EQ(AgentVersionManager::isAgentUpdated("AgentVersion", c.running), c.updated);
        EXPECT_EQ(preferences().string("AgentVersion"), c.rememberedAfter);
        const auto entries = log_->entries();
        const bool logged =
            std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end(),
                        [](const LogEntry& e) {
                            return e.message.starts_with("Agent version is not updated: ");
                        });
        EXPECT_EQ(logged, c.logsNotUpdated);
        if (c.logsNotUpdated) {
            EXPECT_TRUE(log_->has(LogLevel::INFO, "Agent version is not updated: " + c.running));
        }
        if (c.updated) {
            const auto plist = readSettingsPlist();
            ASSERT_TRUE(plist && plist->contains("AgentVersion"));
            EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(
                          *plist->at("AgentVersion").getIf<std::string>()),
                      c.rememberedAfter);
        }
    }
}

TEST(AgentVersionCompareTest, VersionsCompareRunByRun) {
    struct Case {
        const char* left;
        const char* right;
        int order;
    };
    for (const auto& c : std::vector<Case>{{"5.2.10", "5.2.9", 1},
                                           {"5.2.9", "5.2.10", -1},
                                           {"5.02", "5.2", 0},
                                           {"5.2", "5.2.0", -1},
                                           {"10.0", "9.99", 1},
                                           {"1.0b2", "1.0b10", -1}}) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(AgentVersionManager::compareVersions(c.left, c.right), c.order);
    }
}

TEST_F(AgentUpdateCheckTest, BuildVersionIsTheDefault) {
    EXPECT_TRUE(AgentVersionManager::isAgentUpdated("AgentVersion"));
    EXPECT_EQ(preferences().string("AgentVersion"), HardwareUtil::getAppVersion());
    EXPECT_FALSE(AgentVersionManager::isAgentUpdated("AgentVersion"));
}

}  // namespace
}  // namespace corvane
