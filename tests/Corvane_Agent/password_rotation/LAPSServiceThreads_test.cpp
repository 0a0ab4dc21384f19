#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "tests/Corvane_Agent/password_rotation/LAPSTestSupport.h"

namespace corvane::laps {
namespace {

using testing::FakeLAPSAccounts;

class LAPSServiceThreadsTest : public testing::LAPSTest {};

TEST_F(LAPSServiceThreadsTest, EightChangesAndAReportAtOnceLoseNothing) {
    constexpr int kAccounts = 8;
    std::map<std::string, std::string> passwords;
    for (int i = 0; i < kAccounts; ++i) {
        const auto name = "user" + std::to_string(i);
        passwords[name] = "pw-" + name;
        // The second half is stored with a password the account no longer has.
        insertAccount(std::to_string(501 + i), name, i < kAccounts / 2 ? "pw-" + name : "stale");
    }
    accounts_ = std::make_shared<FakeLAPSAccounts>(passwords);
    accounts_->set({.serviceAccount = FakeLAPSAccounts::ServiceAccount::disabled});
    auto& config = service().config();
    ASSERT_TRUE(complete([&](auto done) {
                    config.getLatestConfig([done](bool ok) { done(ok, ""); });
                }).success);
    const auto users = config.lapsUsers();
    ASSERT_EQ(users.size(), static_cast<std::size_t>(kAccounts));

    std::atomic<int> changed{0};
    std::atomic<int> failed{0};
    std::atomic<bool> reported{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kAccounts; ++i) {
        threads.emplace_back([&, i] {
            service().setMessage("change " + std::to_string(i));
            service().changePassword(
                users[i], "new-" + std::to_string(i), "hint", true,
                [&](bool success, const std::string&) { (success ? changed : failed)++; });
        });
    }
    threads.emplace_back([&] {
        config.updatePendingStatusToServer(LAPSStatusModel::changed,
                                           [&](bool, const std::string&) { reported = true; });
    });
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return changed + failed == kAccounts && reported.load(); }));

    EXPECT_EQ(changed.load(), kAccounts / 2);
    auto names = service().userNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"user4", "user5", "user6", "user7"}));
    for (int i = 0; i < kAccounts; ++i) {
        const auto user = service().snapshot(*users[i]);
        EXPECT_EQ(user.password, i < kAccounts / 2 ? "new-" + std::to_string(i) : "stale");
        EXPECT_EQ(user.status,
                  i < kAccounts / 2 ? LAPSStatusModel::changed : LAPSStatusModel::unchanged);
    }
    EXPECT_TRUE(service().message().starts_with("change "));
}

}  // namespace
}  // namespace corvane::laps
