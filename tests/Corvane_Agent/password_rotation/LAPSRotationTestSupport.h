#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/password_rotation/LAPSPolicyStore.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Corvane_Agent/core/ScriptedSecureRandom.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/password_rotation/LAPSTestSupport.h"

// The password-rotation service with all it needs to rotate: the stored policy in the agent's own
// preferences and settings plist, a daily scheduler on the manual clock, a notification center, a
// network switch and a console user with a last-login text. Reports are recorded and accepted.
namespace corvane::testing {

class LAPSRotationTest : public LAPSTest {
  protected:
    static constexpr const char* kBundleContents = "Applications/Corvane Agent.app/Contents";

    LAPSRotationTest() {
        const auto contents = root_.path() / kBundleContents;
        std::filesystem::create_directories(contents / "Resources");
        std::filesystem::create_directories(contents / "MacOS");
        EXPECT_TRUE(writePlistFile(contents / "Resources/com.brimlow.Corvane-Vorn.plist",
                                   PlistValue(PlistDictionary{})));
        scheduler_ = std::make_unique<DailyScheduler>(DailyScheduler::Services{
            clock_, DispatchQueue::main(), notifications_, plist_, random_, "Europe/Berlin"});
        post_ = [this](const std::string&, const std::string& body, const std::string&,
                       laps::LAPSEnvironment::PostCompletion completion) {
            {
                std::lock_guard lock(postsMutex_);
                posts_.push_back(body);
            }
            completion(std::string("<Response>OK</Response>"));
        };
    }
    ~LAPSRotationTest() override {
        drainPendingWork();
        resetService();
        scheduler_.reset();
        pumpMainUntilIdle();
    }

    // Work a test started and did not wait for (a start's fetch of the accounts, a report's last
    // step) ends on the store's queue and the main queue; one round more for each step it may
    // still take. A test bed with members of its own that this work reaches drains first.
    void drainPendingWork() {
        for (int round = 0; round < 3; ++round) {
            pumpMainUntilIdle();
            stored();
        }
    }

    void completeEnvironment(laps::LAPSEnvironment& environment) override {
        environment.policy = policy_;
        environment.scheduler = scheduler_.get();
        environment.notifications = &notifications_;
        environment.isOnline = [this] { return online_.load(); };
        environment.consoleUser = [this] {
            std::lock_guard lock(loginMutex_);
            return consoleUser_;
        };
        environment.lastLoginDate = [this](const std::string&) {
            std::lock_guard lock(loginMutex_);
            return lastLogin_;
        };
    }

    // An enabled policy rotating every day to 20 characters; `change` adjusts it before storing.
    template <typename Change>
    JLAPSModel storePolicy(Change change) {
        JLAPSModel policy;
        policy.enabled = true;
        policy.passwordLength = 20;
        policy.passwordComplexity = JLAPSModel::PasswordComplexityModel::complex;
        policy.rotationFrequency = 1;
        policy.frequencyPeriod = JLAPSModel::FrequencyPeriodModel::days;
        change(policy);
        EXPECT_TRUE(policy_->store(policy));
        return policy;
    }
    JLAPSModel storePolicy() {
        return storePolicy([](JLAPSModel&) {});
    }
    // Managed accounts alice 501, bob 502, carol 503 on the Mac and in the store, each with the
    // password "<name>-old".
    void storeManagedAccounts(const std::vector<std::string>& names = {"alice", "bob", "carol"}) {
        int uid = 501;
        for (const auto& name : names) {
            const auto id = std::to_string(uid++);
            accounts_->createAccount({name, name + " Full", id, true}, name + "-old", "",
                                     [](std::optional<std::string>) {});
            accounts_->setUid(name, id);
            insertAccount(id, name, name + "-old");
        }
    }
    std::map<std::string, std::string> storedPasswords() {
        std::map<std::string, std::string> passwords;
        for (const auto& user : stored()) {
            passwords[user.username] = user.password;
        }
        return passwords;
    }
    std::vector<std::string> posts() const {
        std::lock_guard lock(postsMutex_);
        return posts_;
    }
    void setConsoleUser(std::string name, std::optional<std::string> lastLogin) {
        std::lock_guard lock(loginMutex_);
        consoleUser_ = std::move(name);
        lastLogin_ = std::move(lastLogin);
    }
    std::optional<std::string> preference(const std::string& key) const {
        return UserDefaults::standard().string(key);
    }
    // The settings plist's deciphered text under `key`.
    std::optional<std::string> mirrored(const std::string& key) const {
        const auto content =
            readPlistFile(root_.path() / kBundleContents / "MacOS/com.brimlow.Corvane-Vorn.plist");
        if (!content || !content->is<PlistDictionary>()) {
            return std::nullopt;
        }
        const auto& dictionary = *content->getIf<PlistDictionary>();
        const auto found = dictionary.find(key);
        if (found == dictionary.end() || !found->second.is<PlistValue::Text>()) {
            return std::nullopt;
        }
        return EncryptionManager::shared().decryptFromBase64(
            *found->second.getIf<PlistValue::Text>());
    }
    bool logged(LogLevel level, const std::string& message) const {
        return log_->has(level, message);
    }
    int loggedCount(const std::string& message) const {
        int count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message == message ? 1 : 0;
        }
        return count;
    }
    // Waits until the log has the line.
    bool waitForLog(const std::string& message) {
        return pumpMainUntil([&] { return log_->contains(message); });
    }
    std::size_t observers() const { return notifications_.observerCount(); }

    TestAgentSettings settings_;
    NotificationCenter notifications_;
    PlistStore plist_;
    ScriptedSecureRandom random_{{}, wordForIndex(0, 24)};
    std::unique_ptr<DailyScheduler> scheduler_;
    std::shared_ptr<LAPSPolicyStore> policy_ =
        std::make_shared<LAPSPolicyStore>(LAPSPolicyStore::Services{
            UserDefaults::standard(), plist_, EncryptionManager::shared(), clock_});
    std::atomic<bool> online_{true};

  private:
    mutable std::mutex postsMutex_;
    std::vector<std::string> posts_;  // guarded by postsMutex_
    mutable std::mutex loginMutex_;
    std::string consoleUser_;               // guarded by loginMutex_
    std::optional<std::string> lastLogin_;  // guarded by loginMutex_
};

}  // namespace corvane::testing
