#include <gtest/gtest.h>

#include <future>

#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/password_rotation/UserManagerLAPSAccounts.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"

namespace corvane::laps {
namespace {

using namespace std::chrono_literals;

// A rotation through the real account adapter: the account script is the generic stub, run as
// root by the built helper tool.
class LAPSAccountsHelperTest : public testing::AccountScriptsTest {
  protected:
    LAPSAccountsHelperTest() {
        install("ChangePassword.sh");
        helper_.root.writeFile("tmp/stubs/ChangePassword.sh.input", "");
        std::filesystem::create_directories(helper_.root.dataFolder());
    }
};

TEST_F(LAPSAccountsHelperTest, RotationRunsThePasswordScriptWithSecretsHiddenInTheHelperLog) {
    EncryptionManager cipher(
        "Helper-Key-Material-and-more-characters-that-only-fill-the-key-material-to-size",
        "Helper-Init-Vect");
    CoreDataHelper store(helper_.root.dataFolder(), makeStoredDataCipher(cipher));
    LAPSEnvironment environment;
    environment.store = std::make_shared<LAPSHelper>(store, clock_);
    environment.accounts = std::make_shared<UserManagerLAPSAccounts>(scriptEnvironment());
    environment.clock = &clock_;
    environment.queue = &DispatchQueue::main();
    environment.generatePassword = [](std::int64_t, JLAPSModel::PasswordComplexityModel) {
        return std::optional<std::string>("Gen-Pass-42");
    };
    LAPSService service(environment);
    std::promise<bool> inserted;
    environment.store->insertUserRecord(
        "501", "existing", "Old-Pass-41", "Existing", "New", true,
        [&](bool ok, const std::string&) { inserted.set_value(ok); });
    ASSERT_TRUE(inserted.get_future().get());

    auto user = std::make_shared<LAPSUser>(
        LAPSUser{.uid = "501", .username = "existing", .password = "Old-Pass-41"});
    std::optional<std::pair<bool, std::string>> outcome;
    std::mutex mutex;
    service.rotatePassword(user, 16, JLAPSModel::PasswordComplexityModel::complex,
                           [&](bool success, const std::string& message) {
                               std::lock_guard lock(mutex);
                               outcome.emplace(success, message);
                           });
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        std::lock_guard lock(mutex);
        return outcome.has_value();
    }));
    EXPECT_EQ(*outcome, (std::pair<bool, std::string>{true, ""}));
    // The passwords reach the script on its standard input, "-" standing in their place.
    EXPECT_EQ(runs("ChangePassword.sh"),
              (std::vector<Lines>{
                  {"-u", "existing", "-o", "-", "-n", "-", "-h", "Password changed by Corvane"}}));
    EXPECT_EQ(testing::readFile(helper_.root.path() / "tmp/stubs/ChangePassword.sh.input"),
              "Old-Pass-41\nGen-Pass-42\n");
    EXPECT_EQ(service.snapshot(*user).password, "Gen-Pass-42");
    const auto helperLog = helper_.helperLog();
    EXPECT_NE(helperLog.find("****"), std::string::npos);
    EXPECT_EQ(helperLog.find("Old-Pass-41"), std::string::npos);
    EXPECT_EQ(helperLog.find("Gen-Pass-42"), std::string::npos);
    for (const auto& entry : log_->entries()) {
        EXPECT_EQ(entry.message.find("Gen-Pass-42"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("Old-Pass-41"), std::string::npos) << entry.message;
    }
}

}  // namespace
}  // namespace corvane::laps
