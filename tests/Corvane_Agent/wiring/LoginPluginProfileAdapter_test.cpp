#include <gtest/gtest.h>

#include "Corvane_Agent/shell/GlimtLoginPlugin.h"
#include "Corvane_Agent/wiring/AgentIdentityProvider.h"
#include "tests/Corvane_Agent/login_plugin/GlimtTestSupport.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"
#include "tests/Corvane_Agent/shell/StandInServices.h"

namespace corvane::testing {
namespace {

// The identity-provider account work's profile writes through the shell's login plug-in over a
// real profile store and its enciphered file.
class LoginPluginProfileAdapterTest : public GlimtStoreTest {
  protected:
    LoginPluginProfileAdapterTest() {
        plugin_ = std::make_shared<shell::GlimtLoginPlugin>(
            glimt_, shell::LoginPluginSectionServices{},
            std::make_shared<shell::StandInLoginPlugin>(std::make_shared<shell::StandInCalls>()));
    }

    // A profile with a field of every kind, so that a write that loses one shows.
    static login::ProfileData filledProfile() {
        login::ProfileData profile;
        profile.checksum = "c1";
        profile.enableOSLogin = true;
        profile.serverURL = "https://s";
        profile.branding = login::Branding{};
        profile.branding->loginScreenMsg = "Hello";
        profile.usersConfig = login::UsersAndHostConfigData{};
        profile.usersConfig->maxUserCount = 3;
        profile.usersData = {"ann"};
        return profile;
    }

    std::shared_ptr<shell::GlimtLoginPlugin> plugin_;
    wiring::LoginPluginProfileAdapter adapter_{[this] { return plugin_; }};
};

TEST_F(LoginPluginProfileAdapterTest, ClearingKeepsTheStoredProfileOrStartsAnEmptyOne) {
    adapter_.saveClearIDPRecord();
    EXPECT_EQ(writer_->writes(), 1);
    login::ProfileData empty;
    empty.clearIDPRecord = true;
    EXPECT_EQ(stored(), empty);

    glimt_->saveProfileData(filledProfile());
    adapter_.saveClearIDPRecord();
    auto expected = filledProfile();
    expected.clearIDPRecord = true;
    EXPECT_EQ(stored(), expected);
}

// Each list is compared with the profile on file: only a change of the list is written, and it
// changes nothing else.
TEST_F(LoginPluginProfileAdapterTest, OnlyAChangedUsersListIsWritten) {
    struct Case {
        std::vector<std::string> list;
        bool written;
    };
    const Case cases[] = {{{"ann"}, false},
                          {{"ann", "bob"}, true},
                          {{"ann", "bob"}, false},
                          {{"bob", "ann"}, true},
                          {{"bob", "ann", "ann"}, true},
                          {{"Bob", "ann", "ann"}, true},
                          {{}, true},
                          {{}, false}};
    glimt_->saveProfileData(filledProfile());
    for (const auto& [list, written] : cases) {
        SCOPED_TRACE(list.empty() ? "<empty>" : list.front() + "+" + std::to_string(list.size()));
        const int before = writer_->writes();
        adapter_.updateUsersLists(list);
        EXPECT_EQ(writer_->writes(), before + (written ? 1 : 0));
        auto expected = filledProfile();
        expected.usersData = list;
        EXPECT_EQ(stored(), expected);
    }
    EXPECT_TRUE(loggedStart("Updating allowed users list: "));

    // Nothing stored: the new list goes into a new empty profile that asks for clearing; an empty
    // list equals the empty profile's and writes nothing.
    std::filesystem::remove(profileFile());
    const int before = writer_->writes();
    adapter_.updateUsersLists({});
    EXPECT_EQ(writer_->writes(), before);
    adapter_.updateUsersLists({"carol"});
    login::ProfileData fresh;
    fresh.clearIDPRecord = true;
    fresh.usersData = {"carol"};
    EXPECT_EQ(stored(), fresh);
}

}  // namespace
}  // namespace corvane::testing
