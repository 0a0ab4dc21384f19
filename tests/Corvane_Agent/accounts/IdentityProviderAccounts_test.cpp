#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "platform/directory/AttributeStore.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/Corvane_Agent/accounts/FakeDirectory.h"
#include "tests/Corvane_Agent/accounts/IdentityProviderFakes.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/Corvane_Agent/accounts/WriteRefusingDirectory.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/support/Delivered.h"
#include "tests/support/FileReads.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::RecordingLogWriter;

constexpr const char* kIdpMark = "dsAttrTypeNative:_VornAuth_didCreateUser";
constexpr const char* kIdpName = "dsAttrTypeNative:_VornAuth_IDPFullName";
constexpr const char* kIdpServiceData = "dsAttrTypeNative:_VornAuth_ServiceAccountData";
constexpr const char* kIdpRefused = "[IDP] ODError while finding local users. error = ";

// ann and anna (both "Ann Smith"), bob ("Bob Jones", no mark), carol ("Carol King", an
// administrator) and the service account, in the real directory layer over the account files of
// a throw-away root and its attribute store.
class IdentityProviderAccounts : public ::testing::Test {
  protected:
    IdentityProviderAccounts() {
        root_.writeFile("etc/passwd",
                        "ann:x:1000:100:Ann,,,:/home/ann:/bin/bash\n"
                        "anna:x:1001:100:Anna:/home/anna:/bin/bash\n"
                        "bob:x:1002:100:Bob:/home/bob:/bin/bash\n"
                        "carol:x:1003:100:Carol:/home/carol:/bin/bash\n"
                        "_corvaneserviceaccount:x:999:100:Service:/var/empty:/bin/false\n");
        root_.writeFile("etc/group", "users:x:100:\nsudo:x:27:carol\n");
        serviceAccountPasswordIs("svc pw");
        for (const auto& [name, identity, mark] :
             std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"ann", "Ann Smith", "1"},
                 {"anna", "Ann Smith", "1"},
                 {"bob", "Bob Jones", ""},
                 {"carol", "Carol King", "1"},
                 {"_corvaneserviceaccount", "", "0"}}) {
            if (!identity.empty()) {
                store(name, kIdpName, identity);
            }
            if (!mark.empty()) {
                store(name, kIdpMark, mark);
            }
        }
        fakes_.passwords->setCachedPassword("svc pw");
    }
    ~IdentityProviderAccounts() override {
        testing::pumpMainUntilIdle();
        log_->uninstall();
    }

    void serviceAccountPasswordIs(const std::string& password) const {
        root_.writeFile("etc/shadow", "_corvaneserviceaccount:" + testing::shadowHashOf(password) +
                                          ":19700:0:99999:7:::\n");
    }
    static directory::AttributeStore attributeStore() {
        return directory::AttributeStore(paths::resolve(directory::kAttributeStoreFolder));
    }
    static void store(const std::string& name, const std::string& attribute,
                      const std::string& value) {
        ASSERT_TRUE(attributeStore().write(name, attribute, {value}));
    }

    UserManager manager() {
        UserManagerEnvironment environment{directory_, &clock_, [this] { return console(); }};
        environment.identityProvider = fakes_.services();
        environment.serviceAccount = serviceAccount_;
        return UserManager(std::move(environment));
    }
    std::string console() const {
        std::lock_guard lock(mutex_);
        return console_;
    }
    void setConsole(std::string user) {
        std::lock_guard lock(mutex_);
        console_ = std::move(user);
    }
    void waitForLog(const std::string& fragment, std::size_t times = 1) {
        EXPECT_TRUE(testing::pumpMainUntil([&] { return logCount(fragment) >= times; }))
            << fragment;
    }
    // Lines that are `fragment`, or begin with it and a blank (or with it when it ends in one).
    std::size_t logCount(const std::string& fragment) const {
        const auto entries = log_->entries();
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                const auto& line = entry.message;
                return line == fragment || line.starts_with(fragment + " ") ||
                       (fragment.ends_with(' ') && line.starts_with(fragment));
            }));
    }
    // The texts the store holds for the record's attribute, in order.
    std::vector<std::string> stored(const std::string& name, const std::string& attribute) const {
        const auto values = attributeStore().read(name, attribute);
        return values ? directory::allTexts(values.value()).value_or(std::vector<std::string>{})
                      : std::vector<std::string>{};
    }
    // Every mark write is refused: the service account's password changed behind the agent's
    // back, so the cached one no longer opens the directory.
    void refuseWrites() const { serviceAccountPasswordIs("changed elsewhere"); }
    void allowWrites() const { serviceAccountPasswordIs("svc pw"); }

    testing::TempRoot root_;
    ManualClock clock_;
    process::SystemProcessRunner runner_{clock_};
    std::shared_ptr<testing::WriteRefusingDirectory> directory_ =
        std::make_shared<testing::WriteRefusingDirectory>(
            std::make_shared<directory::UserDatabaseDirectory>(
                directory::UserDatabaseSources{root_.path() / "etc/passwd",
                                               root_.path() / "etc/group"},
                runner_, std::chrono::seconds(30)));
    testing::FakeIdpServices fakes_;
    testing::ServiceAccountBed bed_;
    std::shared_ptr<ServiceAccountService> serviceAccount_ = bed_.make();
    mutable std::mutex mutex_;
    std::string console_ = "zed";  // guarded by mutex_
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
};

TEST_F(IdentityProviderAccounts, TheMarkDecidesWhoIsAnIdentityProviderUser) {
    auto fake = std::make_shared<testing::FakeDirectory>();
    const auto marked = [](const std::string& name, directory::AttributeValues marks) {
        auto user = testing::fakeUser(name, "501");
        user.attributes[kIdpMark] = std::move(marks);
        return user;
    };
    fake->records = {marked("one", {"1"}),
                     marked("zero", {"0"}),
                     marked("yes", {"yes"}),
                     marked("none", {}),
                     testing::fakeUser("plain", "505"),
                     marked("twice", {"1"}),
                     marked("twice", {"1"})};
    UserManager accounts({fake, &clock_, {}});
    const std::vector<std::pair<std::string, bool>> flags = {
        {"one", true}, {"zero", false}, {"yes", false}, {"none", false}, {"plain", false}};
    for (const auto& [name, expected] : flags) {
        const auto check = accounts.isIDPUser(name);
        ASSERT_TRUE(std::holds_alternative<bool>(check)) << name;
        EXPECT_EQ(std::get<bool>(check), expected) << name;
        EXPECT_EQ(accounts.isAnIDPUser(name), expected) << name;
    }
    EXPECT_FALSE(log_->has(LogLevel::ERROR, "Failed to cast query results to [ODRecord]"));

    const auto missing = accounts.isIDPUser("ghost");
    ASSERT_TRUE(std::holds_alternative<DSQueryableErrors>(missing));
    EXPECT_EQ(std::get<DSQueryableErrors>(missing), DSQueryableErrors::notLocalUser);
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "No local user found. Passing on demobilizing allow login."));
    const auto doubled = accounts.isIDPUser("twice");
    ASSERT_TRUE(std::holds_alternative<DSQueryableErrors>(doubled));
    EXPECT_EQ(std::get<DSQueryableErrors>(doubled), DSQueryableErrors::multipleUsersFound);
    EXPECT_FALSE(accounts.isAnIDPUser("ghost"));
    EXPECT_FALSE(accounts.isAnIDPUser("twice"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to cast query results to [ODRecord]"));
}

TEST_F(IdentityProviderAccounts, FencesApplyToStandardAccountsAndIdentityAdministrators) {
    // The answer comes while nothing runs the main queue, as when a stopped display holds it.
    const auto needsCheck = [this](const std::string& name) {
        auto answer = std::make_shared<testing::Delivered<bool>>();
        manager().needToDoCACheckForThis(name, [answer](bool needed) { answer->set(needed); });
        const auto needed = answer->wait();
        EXPECT_TRUE(needed.has_value()) << name;
        EXPECT_FALSE(answer->onMain()) << name;
        return needed.value_or(false);
    };
    EXPECT_TRUE(needsCheck("bob"));
    EXPECT_TRUE(needsCheck("carol"));  // an administrator with the mark "1"
    root_.writeFile("etc/group", "sudo:x:27:carol,bob\n");
    EXPECT_FALSE(needsCheck("bob"));  // an administrator without it
    std::filesystem::remove(root_.path() / "etc/group");
    EXPECT_TRUE(needsCheck("bob"));
}

TEST_F(IdentityProviderAccounts, MarkWritesTakeTheCachedPasswordOrAskForOne) {
    // A cached password, even an empty one, is used at once: "" is refused by the directory.
    fakes_.passwords->setCachedPassword("");
    manager().updateODRecord("Bob Jones", "1", UserAction::None);
    waitForLog(kIdpRefused);
    EXPECT_EQ(fakes_.passwords->asks, 0);
    EXPECT_TRUE(stored("bob", kIdpMark).empty());

    fakes_.passwords->setCachedPassword(std::nullopt);
    fakes_.passwords->setStored(std::nullopt);
    manager().updateODRecord("Bob Jones", "1", UserAction::None);
    waitForLog("[IDP] Unable to get service account password.");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "[IDP] Unable to get service account password."));
    EXPECT_TRUE(stored("bob", kIdpMark).empty());

    fakes_.passwords->setStored("svc pw");
    manager().updateODRecord("Bob Jones", "1", UserAction::None);
    waitForLog("[IDP] Updated didCreateUser for user bob");
    EXPECT_EQ(fakes_.passwords->asks, 2);
    EXPECT_EQ(stored("bob", kIdpMark), std::vector<std::string>{"1"});
    EXPECT_EQ(fakes_.passwords->cachedPassword(), "svc pw");
}

TEST_F(IdentityProviderAccounts, OnlyTheFirstRecordWithTheIdentityNameIsMarked) {
    manager().updateODRecord("Ann Smith", "0", UserAction::None);
    waitForLog("[IDP] Updated didCreateUser for user ann");
    EXPECT_EQ(stored("ann", kIdpMark), std::vector<std::string>{"0"});
    EXPECT_EQ(stored("anna", kIdpMark), std::vector<std::string>{"1"});
    // The password goes to the tool on its standard input, never on its command line.
    EXPECT_FALSE(log_->contains("svc pw"));

    fakes_.passwords->setCachedPassword("wrong");
    manager().updateODRecord("Ann Smith", "1", UserAction::None);
    waitForLog(kIdpRefused);
    EXPECT_EQ(stored("ann", kIdpMark), std::vector<std::string>{"0"});
}

TEST_F(IdentityProviderAccounts, AnEmptyNameMarksEveryIdentityAccount) {
    manager().updateODRecord("", "0", UserAction::None);
    waitForLog("[IDP] Updated didCreateUser for user carol");
    EXPECT_TRUE(log_->has(LogLevel::WARN, "[IDP] No name provided for updating ODRecord."));
    for (const char* name : {"ann", "anna", "bob", "carol"}) {
        EXPECT_EQ(stored(name, kIdpMark), std::vector<std::string>{"0"}) << name;
    }
    EXPECT_FALSE(log_->contains("[IDP] Unable to fetch record names or user names."));
}

TEST_F(IdentityProviderAccounts, AllAccountsRunStopsAtItsFirstFailedWrite) {
    // Directory order: ann, anna, bob, carol. anna's write fails: ann keeps her new mark, bob and
    // carol are not written at all.
    directory_->refuseWritesTo("anna");
    manager().updateODRecord("", "0", UserAction::None);
    waitForLog(kIdpRefused);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(stored("ann", kIdpMark), std::vector<std::string>{"0"});
    EXPECT_EQ(stored("anna", kIdpMark), std::vector<std::string>{"1"});
    EXPECT_TRUE(stored("bob", kIdpMark).empty());
    EXPECT_EQ(stored("carol", kIdpMark), std::vector<std::string>{"1"});
    EXPECT_EQ(logCount("[IDP] Updated didCreateUser for user"), 1U);
    EXPECT_EQ(logCount("[IDP] Updating user bob with didCreateUser attribute."), 0U);
}

TEST_F(IdentityProviderAccounts, DeactivatingTheConsoleUserWarnsAfterTheWrite) {
    setConsole("ann");
    // anna is not ann: ann's session stays.
    store("anna", kIdpName, "Anna Lee");
    manager().updateODRecordForUser("Anna Lee", "0", UserAction::None);
    waitForLog("[IDP] Updated didCreateUser for user anna");
    EXPECT_FALSE(fakes_.countdown->userSessionTerminated());

    // A write that fails starts nothing.
    refuseWrites();
    manager().updateODRecordForUser("Ann Smith", "0", UserAction::DeleteUser);
    waitForLog(kIdpRefused);
    EXPECT_FALSE(fakes_.countdown->userSessionTerminated());
    EXPECT_TRUE(fakes_.countdown->warnings().empty());
    allowWrites();

    // "1" without a countdown changes nothing.
    manager().updateODRecordForUser("Ann Smith", "1", UserAction::EnableUser);
    waitForLog("[IDP] Updated didCreateUser for user ann");
    testing::pumpMainUntilIdle();
    EXPECT_EQ(fakes_.countdown->invalidations(), 0);

    std::size_t writes = 1;
    for (const auto& [action, text] : std::vector<std::pair<UserAction, std::string>>{
             {UserAction::DeleteUser,
              "Your account has been disabled. The system will restart in "},
             {UserAction::DisableUser,
              "This account does not exist. The system will restart in "}}) {
        manager().updateODRecordForUser("Ann Smith", "0", action);
        waitForLog("[IDP] Updated didCreateUser for user ann", ++writes);
        EXPECT_TRUE(fakes_.countdown->userSessionTerminated());
        ASSERT_FALSE(fakes_.countdown->warnings().empty());
        EXPECT_EQ(fakes_.countdown->warnings().back(),
                  (std::vector<std::string>{text, " seconds. Save your work."}));
    }

    // Activating the account again stops the countdown at once, off the main run loop, and again
    // on it after the warnings queued there.
    manager().updateODRecordForUser("Ann Smith", "1", UserAction::EnableUser);
    EXPECT_TRUE(testing::pumpMainUntil([&] { return fakes_.countdown->invalidations() == 2; }));
    EXPECT_FALSE(fakes_.countdown->userSessionTerminated());
    EXPECT_TRUE(fakes_.countdown->invalidatedOffMain());
}

// The mark and the login-window change are made together or not at all: none when both were
// made, else the text of the step that failed, with the mark as it was before.
TEST_F(IdentityProviderAccounts, FindByIdentityNameMarksAndHidesTheSameAccount) {
    // The completion runs on the thread of the last step: the outcomes are shared under a lock.
    struct Outcomes {
        std::mutex lock;
        std::vector<std::optional<std::string>> seen;  // guarded by lock
        std::vector<std::optional<std::string>> copy() {
            std::lock_guard guard(lock);
            return seen;
        }
    };
    const auto change = [this](const std::string& name, bool hide, UserAction action) {
        auto outcomes = std::make_shared<Outcomes>();
        manager().findIDPUserAndUpdate(name, hide, action,
                                       [outcomes](std::optional<std::string> failure) {
                                           std::lock_guard guard(outcomes->lock);
                                           outcomes->seen.push_back(std::move(failure));
                                       });
        EXPECT_TRUE(testing::pumpMainUntil([&] { return !outcomes->copy().empty(); })) << name;
        testing::pumpMainUntilIdle();
        const auto seen = outcomes->copy();
        EXPECT_EQ(seen.size(), 1U) << name;
        return seen.empty() ? std::optional<std::string>("no outcome") : seen.front();
    };
    // The found account's record name is no identity name: the mark still lands on it.
    EXPECT_EQ(change("Ann Smith", true, UserAction::DeleteUser), std::nullopt);
    EXPECT_TRUE(logCount("Successfully 0 IDP record for user: ann") == 1);
    EXPECT_EQ(stored("ann", kIdpMark), std::vector<std::string>{"0"});
    EXPECT_EQ(fakes_.visibility->calls(), std::vector<std::string>{"ann hide"});

    // The login window is not changed: the mark goes back to none, as bob had.
    fakes_.visibility->failWith("helper gone");
    EXPECT_EQ(change("Bob Jones", false, UserAction::EnableUser), "helper gone");
    EXPECT_EQ(logCount("Error while 1 error message: helper gone"), 1U);
    EXPECT_TRUE(stored("bob", kIdpMark).empty());
    // ... and back to "0" for ann, who had that.
    EXPECT_EQ(change("Ann Smith", false, UserAction::EnableUser), "helper gone");
    EXPECT_EQ(stored("ann", kIdpMark), std::vector<std::string>{"0"});
    fakes_.visibility->failWith(std::nullopt);

    // An administrator is never hidden: the mark is the whole change.
    EXPECT_EQ(change("Carol King", true, UserAction::DisableUser), std::nullopt);
    EXPECT_EQ(logCount("Admin recordName:carol"), 1U);
    EXPECT_EQ(stored("carol", kIdpMark), std::vector<std::string>{"0"});
    const auto visibilityCalls = fakes_.visibility->calls().size();

    EXPECT_EQ(change("Nobody", true, UserAction::DeleteUser), "No matching user record found.");
    EXPECT_TRUE(log_->has(LogLevel::WARN, "No matching user record found."));

    // A mark that cannot be written (no service account to write it with, or a refusing
    // directory) leaves the login window alone.
    fakes_.passwords->setCachedPassword(std::nullopt);
    fakes_.passwords->setStored(std::nullopt);
    EXPECT_EQ(change("Ann Smith", false, UserAction::EnableUser),
              "Unable to get service account password.");
    fakes_.passwords->setStored("svc pw");
    refuseWrites();
    EXPECT_NE(change("Ann Smith", false, UserAction::None), std::nullopt);
    EXPECT_EQ(stored("ann", kIdpMark), std::vector<std::string>{"0"});
    EXPECT_EQ(fakes_.visibility->calls().size(), visibilityCalls);
}

TEST_F(IdentityProviderAccounts, CleanUpWritesOnlyWithASecureToken) {
    bed_.storeState(
        ServiceAccountState{1, testing::secondOfJanuary(), ServiceAccountStatus::pending});
    manager().hideExistingIDPUsers();
    EXPECT_TRUE(testing::pumpMainUntil([&] { return fakes_.profile->clearSaves == 1; }));
    EXPECT_TRUE(log_->contains("ServiceAccountService SecureToken is not enabled"));
    EXPECT_TRUE(stored("ann", kIdpMark) == std::vector<std::string>{"1"});

    bed_.storeState(ServiceAccountState{1, testing::secondOfJanuary(),
                                        ServiceAccountStatus::successwithsecuretoken});
    manager().hideExistingIDPUsers();
    waitForLog("[IDP] Updated didCreateUser for user carol");
    for (const char* name : {"ann", "anna", "bob", "carol"}) {
        EXPECT_EQ(stored(name, kIdpMark), std::vector<std::string>{"0"}) << name;
    }
    EXPECT_EQ(fakes_.profile->clearSaves, 1);
}

TEST_F(IdentityProviderAccounts, HidingSparesAdministratorsAndUnmarkedAccounts) {
    bed_.storeState(
        ServiceAccountState{1, testing::secondOfJanuary(), ServiceAccountStatus::pending});
    manager().hideIDPUserRecords();
    EXPECT_TRUE(testing::pumpMainUntil([&] {
        return fakes_.visibility->calls().size() == 2 && fakes_.profile->clearSaves == 1 &&
               log_->contains("Admin recordName:carol");
    }));
    // Each account's type is asked on the pool: the hides come in no set order.
    auto hides = fakes_.visibility->calls();
    std::sort(hides.begin(), hides.end());
    EXPECT_EQ(hides, (std::vector<std::string>{"ann hide", "anna hide"}));
    // bob has no mark "1"; carol is only logged as an administrator.
    EXPECT_TRUE(log_->contains("[IDP] Unable to fetch record names or user names."));
    EXPECT_TRUE(stored("ann", kIdpMark) == std::vector<std::string>{"1"});
}

TEST_F(IdentityProviderAccounts, TheServiceAccountRecordHoldsThePasswordEnciphered) {
    fakes_.passwords->setCachedPassword(std::nullopt);
    manager().updateServiceACDRecord("_corvaneserviceaccount");
    EXPECT_TRUE(log_->contains("Conversion failed."));
    EXPECT_TRUE(stored("_corvaneserviceaccount", kIdpServiceData).empty());

    manager().updateServiceACDRecord("ghost");
    EXPECT_TRUE(log_->contains("[IDP] No local user found for name ghost"));

    // checkServiceAccountState writes only with a secure token, asking for the password first.
    serviceAccountPasswordIs("pw");
    fakes_.passwords->setStored("pw");
    bed_.storeState(
        ServiceAccountState{1, testing::secondOfJanuary(), ServiceAccountStatus::failed});
    manager().checkServiceAccountState();
    waitForLog("ServiceAccountService SecureToken is not enabled");
    EXPECT_EQ(fakes_.passwords->asks, 0);
    bed_.storeState(ServiceAccountState{1, testing::secondOfJanuary(),
                                        ServiceAccountStatus::successwithsecuretoken});
    manager().checkServiceAccountState();
    waitForLog("[IDP] Updated _VornAuth_ServiceAccountData for user _corvaneserviceaccount");
    EXPECT_EQ(fakes_.passwords->asks, 1);

    const auto values = stored("_corvaneserviceaccount", kIdpServiceData);
    ASSERT_EQ(values.size(), 1U);
    const auto entries = log_->entries();
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const LogEntry& entry) {
        return entry.message.find(" pw") != std::string::npos;
    }));
    const auto& config = AgentConfig::shared();
    std::string key;
    std::string iv;
    char hex[3];
    for (std::size_t index = 0; index < 16; ++index) {
        std::snprintf(hex, sizeof hex, "%02x",
                      static_cast<unsigned char>(config.storedDataKeyMaterial[index]));
        key += hex;
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(config.cipherIV[index]));
        iv += hex;
    }
    root_.writeFile("cipher.b64", values.front() + "\n");
    const auto plain = root_.path() / "plain.txt";
    const std::string command = "openssl enc -d -aes-128-cbc -a -A -K " + key + " -iv " + iv +
                                " -in '" + (root_.path() / "cipher.b64").string() + "' -out '" +
                                plain.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(testing::readFile(plain), "pw");
}

// Mark writes from two threads while the countdown is stopped at once and again on the main run
// loop.
TEST_F(IdentityProviderAccounts, ConcurrentMarkWritesStayClean) {
    setConsole("ann");
    fakes_.countdown->setUserSessionTerminated(true);
    std::thread first(
        [this] { manager().updateODRecordForUser("Ann Smith", "1", UserAction::None); });
    std::thread second(
        [this] { manager().updateODRecordForUser("Bob Jones", "0", UserAction::None); });
    first.join();
    second.join();
    waitForLog("[IDP] Updated didCreateUser for user ann");
    waitForLog("[IDP] Updated didCreateUser for user bob");
    EXPECT_TRUE(testing::pumpMainUntil([&] { return fakes_.countdown->invalidations() == 2; }));
    EXPECT_FALSE(fakes_.countdown->userSessionTerminated());
}

}  // namespace
}  // namespace corvane
