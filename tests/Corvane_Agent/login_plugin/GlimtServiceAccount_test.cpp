#include <gtest/gtest.h>

#include "tests/Corvane_Agent/login_plugin/GlimtTestSupport.h"

namespace corvane::testing {
namespace {

using GlimtServiceAccount = GlimtStoreTest;

TEST_F(GlimtServiceAccount, OnlyASecureTokenHoldersPasswordIsKept) {
    struct Case {
        std::optional<std::string> status;
        std::optional<std::string> password;
        std::optional<std::string> kept;
        bool passwordRead;
    };
    const Case cases[] = {
        {"pending", "pw", std::nullopt, false},
        {"successwithsecuretoken", "pw", "pw", true},
        {"successwithsecuretoken", std::nullopt, std::nullopt, true},
        {std::nullopt, "pw", std::nullopt, false},
    };
    for (const auto& c : cases) {
        neighbours_->clearCalls();
        glimt_->setServiceAccountPassword("stale");
        neighbours_->setServiceAccount(c.status, c.password);
        std::optional<std::optional<std::string>> handed;
        glimt_->getServiceAccountPassword(
            [&handed](std::optional<std::string> password) { handed = password; });
        const std::string label = c.status.value_or("<none>");
        EXPECT_EQ(handed, std::optional<std::optional<std::string>>(c.kept)) << label;
        EXPECT_EQ(glimt_->serviceAccountPassword(), c.kept) << label;
        const auto calls = neighbours_->calls();
        EXPECT_EQ(
            std::find(calls.begin(), calls.end(), "readServiceAccountPassword") != calls.end(),
            c.passwordRead)
            << label;
    }
    EXPECT_TRUE(logged("Service account password not found"));
}

TEST_F(GlimtServiceAccount, StartRefreshesThePassword) {
    neighbours_->setServiceAccount("successwithsecuretoken", "pw");
    glimt_->start();
    EXPECT_EQ(glimt_->serviceAccountPassword(), "pw");
    EXPECT_TRUE(logged("Service account password refreshed successfully"));
}

TEST_F(GlimtServiceAccount, SessionIsActiveOnlyForARealUser) {
    struct Case {
        std::string user;
        bool active;
    };
    const Case cases[] = {{"", false}, {"root", false}, {"loginwindow", false}, {"alice", true}};
    for (const auto& c : cases) {
        neighbours_->setConsoleUser(c.user);
        EXPECT_EQ(glimt_->isSessionActive(), c.active) << c.user;
        if (!c.user.empty()) {
            EXPECT_TRUE(logged("Active user: " + c.user));
        }
    }
    EXPECT_TRUE(logged("No active user session."));
}

}  // namespace
}  // namespace corvane::testing
