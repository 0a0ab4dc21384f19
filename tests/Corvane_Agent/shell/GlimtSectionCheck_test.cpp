#include <gtest/gtest.h>

#include "Corvane_Agent/shell/GlimtLoginPlugin.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "tests/Corvane_Agent/login_plugin/GlimtTestSupport.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"
#include "tests/Corvane_Agent/shell/StandInServices.h"

namespace corvane::testing {
namespace {

// The login section's check over a real profile store and recording fakes of the plug-in's
// installation, the user manager and the identity-provider check.
class GlimtSectionCheck : public GlimtStoreTest {
  protected:
    GlimtSectionCheck() {
        shell::LoginPluginSectionServices services;
        services.enrollmentState = [this] { return enrollmentState_; };
        services.setupOSConfiguration = [this](bool enable, int retry) {
            order_.push_back(std::string("setupOSConfiguration ") + (enable ? "true " : "false ") +
                             std::to_string(retry));
        };
        services.checkServiceAccountState = [this] {
            order_.push_back("checkServiceAccountState");
        };
        services.hideExistingIDPUsers = [this] { order_.push_back("hideExistingIDPUsers"); };
        services.checkItsAnOSLoginCompliance = [this] {
            order_.push_back("checkItsAnOSLoginCompliance");
        };
        plugin_ = std::make_shared<shell::GlimtLoginPlugin>(
            glimt_, std::move(services),
            std::make_shared<shell::StandInLoginPlugin>(std::make_shared<shell::StandInCalls>()));
        neighbours_->setConsoleUser("alice");
    }

    static PlistDictionary configuration(const PlistValue& section) {
        return {{"GlimtConfig", section}, {"Other", "x"}};
    }
    static PlistDictionary section(const std::string& serverURL) {
        return {{"serverURL", serverURL}, {"glimtEnabled", "true"}, {"AllowedUsers", "ann"}};
    }
    static std::string digestOf(const PlistValue& value) {
        std::string digest;
        ManagedConfigDispatcher::calculateMD5Checksum(value, digest);
        return digest;
    }

    int enrollmentState_ = 1;
    std::vector<std::string> order_;
    std::shared_ptr<shell::GlimtLoginPlugin> plugin_;
};

TEST_F(GlimtSectionCheck, NewSectionIsAppliedInOrderAndItsDigestRecorded) {
    const PlistDictionary applied = section("https://s");
    const std::string digest = digestOf(applied);
    plugin_->checkOSLoginProfileDataExist(configuration(applied));

    EXPECT_EQ(order_,
              (std::vector<std::string>{"setupOSConfiguration true 0", "checkServiceAccountState",
                                        "checkItsAnOSLoginCompliance"}));
    EXPECT_TRUE(logged("[AUTH] Glimt Config checksum not matched"));
    EXPECT_TRUE(logged("[AUTH] Glimt chksumFromNsu:- \ncalculatedChksum:- " + digest));
    EXPECT_TRUE(logged("[AUTH] Parsing GlimtConfig data from profile"));
    EXPECT_TRUE(logged("[AUTH] Glimt Settings checksum matched"));
    const auto profile = stored();
    EXPECT_EQ(profile.checksum, digest);
    EXPECT_EQ(profile.serverURL, "https://s");
    EXPECT_TRUE(profile.enableOSLogin);
    EXPECT_EQ(profile.usersData, std::vector<std::string>{"ann"});
    EXPECT_EQ(glimt_->glimtCheckSum(), digest);

    // The same section again, also after another reader's look at the profile: nothing.
    glimt_->getProfileData(false);
    order_.clear();
    const int writes = writer_->writes();
    plugin_->checkOSLoginProfileDataExist(configuration(applied));
    EXPECT_TRUE(order_.empty());
    EXPECT_EQ(writer_->writes(), writes);
}

TEST_F(GlimtSectionCheck, ChangedSectionHidesTheEarlierUsers) {
    plugin_->checkOSLoginProfileDataExist(configuration(section("https://a")));
    order_.clear();
    plugin_->checkOSLoginProfileDataExist(configuration(section("https://b")));
    EXPECT_EQ(order_,
              (std::vector<std::string>{"setupOSConfiguration true 0", "checkServiceAccountState",
                                        "checkItsAnOSLoginCompliance", "hideExistingIDPUsers"}));
    EXPECT_EQ(stored().checksum, digestOf(section("https://b")));
}

TEST_F(GlimtSectionCheck, NothingIsAppliedWithoutAUserOrEnrollmentUntilBothHold) {
    struct Case {
        std::string user;
        int state;
    };
    const Case cases[] = {{"", 1}, {"loginwindow", 1}, {"root", 1}, {"alice", 0}, {"alice", 2}};
    for (const auto& c : cases) {
        neighbours_->setConsoleUser(c.user);
        enrollmentState_ = c.state;
        plugin_->checkOSLoginProfileDataExist(configuration(section("https://s")));
        EXPECT_TRUE(order_.empty()) << c.user << " " << c.state;
        EXPECT_EQ(glimt_->glimtCheckSum(), "") << c.user << " " << c.state;
    }
    EXPECT_EQ(writer_->writes(), 0);
    neighbours_->setConsoleUser("alice");
    enrollmentState_ = 1;
    plugin_->checkOSLoginProfileDataExist(configuration(section("https://s")));
    EXPECT_EQ(glimt_->glimtCheckSum(), digestOf(section("https://s")));
}

TEST_F(GlimtSectionCheck, RemovedSectionIsUndoneOnlyWhenATraceIsLeft) {
    plugin_->checkOSLoginProfileDataExist({{"Other", "x"}});
    EXPECT_TRUE(order_.empty());
    EXPECT_EQ(writer_->writes(), 0);

    plugin_->checkOSLoginProfileDataExist(configuration(section("https://s")));
    order_.clear();
    plugin_->checkOSLoginProfileDataExist({{"Other", "x"}});
    EXPECT_TRUE(logged("[AUTH] GlimtConfig removed from NSE, removing OSLogin config"));
    EXPECT_EQ(order_, std::vector<std::string>{"setupOSConfiguration false 0"});
    EXPECT_EQ(glimt_->glimtCheckSum(), "");
    EXPECT_EQ(stored().serverURL, "");
    EXPECT_EQ(stored().checksum, "");

    order_.clear();
    plugin_->checkOSLoginProfileDataExist({{"Other", "x"}});
    EXPECT_TRUE(order_.empty());
}

TEST_F(GlimtSectionCheck, ListSectionIsARemovalWithItsDigestAndATextChangesNothing) {
    plugin_->checkOSLoginProfileDataExist(configuration(section("https://s")));
    order_.clear();
    const PlistValue list(PlistArray{PlistValue("a")});
    plugin_->checkOSLoginProfileDataExist(configuration(list));
    EXPECT_TRUE(logged("[AUTH] Glimt Settings removed from profile"));
    EXPECT_EQ(order_, std::vector<std::string>{"setupOSConfiguration false 0"});
    EXPECT_EQ(glimt_->glimtCheckSum(), digestOf(list));

    order_.clear();
    const int writes = writer_->writes();
    plugin_->checkOSLoginProfileDataExist(configuration(PlistValue("text")));
    EXPECT_TRUE(order_.empty());
    EXPECT_EQ(writer_->writes(), writes);
}

}  // namespace
}  // namespace corvane::testing
