#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Corvane_Agent/accounts/FakeDirectory.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/platform/profiles/ProfileFixtures.h"
#include "tests/support/MainLoop.h"

namespace corvane::testing {

// The two keychain items in memory, with failure switches. Replies come on the global pool, as
// the helper's come on its connection threads.
class FakeServiceAccountKeychain : public ServiceAccountKeychain {
  public:
    std::atomic<bool> readFails{false};
    std::atomic<bool> storeFails{false};
    // Removals take effect at once but report back only on releaseRemovals().
    std::atomic<bool> holdRemovals{false};

    void readString(const std::string& name, KeychainUtil::StringCompletion completion) override {
        Result<std::string> reply = std::string();
        {
            std::lock_guard lock(mutex_);
            reads_[name] += 1;
            if (readFails) {
                reply = Error{"FakeKeychain", 5, "read refused"};
            } else if (const auto found = items_.find(name); found != items_.end()) {
                reply = found->second;
            }
        }
        DispatchQueue::global().async([completion, reply] { completion(reply); });
    }
    void storeString(const std::string& name, const std::string& value,
                     KeychainUtil::BoolCompletion completion) override {
        Result<bool> reply = true;
        {
            std::lock_guard lock(mutex_);
            if (storeFails) {
                reply = Error{"FakeKeychain", 6, "store refused"};
            } else {
                items_[name] = value;
            }
        }
        DispatchQueue::global().async([completion, reply] { completion(reply); });
    }
    void removeString(const std::string& name, KeychainUtil::BoolCompletion completion) override {
        std::lock_guard lock(mutex_);
        items_.erase(name);
        if (holdRemovals) {
            held_.push_back(std::move(completion));
            return;
        }
        DispatchQueue::global().async([completion] { completion(true); });
    }

    void releaseRemovals() {
        std::vector<KeychainUtil::BoolCompletion> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& completion : held) {
            completion(true);
        }
    }
    std::optional<std::string> item(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto found = items_.find(name);
        return found == items_.end() ? std::nullopt : std::optional(found->second);
    }
    void setItem(const std::string& name, const std::string& value) {
        std::lock_guard lock(mutex_);
        items_[name] = value;
    }
    int reads(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto found = reads_.find(name);
        return found == reads_.end() ? 0 : found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;        // guarded by mutex_
    std::map<std::string, int> reads_;                // guarded by mutex_
    std::vector<KeychainUtil::BoolCompletion> held_;  // guarded by mutex_
};

// 2024-01-02T03:04:05Z: 725857445 seconds after 2001-01-01.
inline Clock::TimePoint secondOfJanuary() {
    return Clock::TimePoint(std::chrono::seconds(1704164645));
}

// The stored form of a state, made the documented way with the agent's stored-data cipher.
inline std::string sealedState(const std::string& json) {
    return base64Encode(*EncryptionManager::shared().encrypt(base64Encode(json)));
}
inline std::string sealedState(const ServiceAccountState& state) {
    return sealedState(stateJson(state));
}
// The JSON inside a stored state; none when it does not open.
inline std::optional<std::string> openedState(const std::string& stored) {
    const auto sealed = base64Decode(stored);
    const auto plain = sealed ? EncryptionManager::shared().decrypt(*sealed) : std::nullopt;
    const auto json =
        plain ? base64Decode(std::string(plain->begin(), plain->end())) : std::nullopt;
    return json ? std::optional(std::string(json->begin(), json->end())) : std::nullopt;
}

// A service account on fakes: keychain, directory, manual clock, its own notification center,
// and a helper that cannot be reached unless the test passes one.
class ServiceAccountBed {
  public:
    ServiceAccountBed() {
        notifications.addObserver(kRefreshServiceAccountStatus, nullptr,
                                  [this](const Notification&) { posts += 1; });
        directory->records.push_back(fakeUser("_corvaneserviceaccount", "499"));
    }

    ServiceAccountEnvironment environment(HelperProxySource* helper = nullptr) {
        ServiceAccountEnvironment made;
        made.keychain = keychain;
        made.helper = helper != nullptr ? helper : &unreachable;
        made.clock = &clock;
        made.queue = queue;
        made.notifications = &notifications;
        made.accountPresence = [this](const std::string& name) {
            return UserManager(UserManagerEnvironment{directory, &clock, {}}).accountPresence(name);
        };
        made.showServiceAccountPrompt = [this](bool fromStatusRow) {
            std::lock_guard lock(mutex_);
            prompts_.push_back(fromStatusRow);
        };
        made.isExecutableCommand = [this](std::string_view) { return envExecutable.load(); };
        made.timeZoneId = "UTC";
        made.profiles = profiles;
        return made;
    }
    std::shared_ptr<ServiceAccountService> make(HelperProxySource* helper = nullptr) {
        return make(environment(helper));
    }
    // A service of `made`, which a test changed from environment()'s.
    std::shared_ptr<ServiceAccountService> make(ServiceAccountEnvironment made) {
        auto service = ServiceAccountService::make(std::move(made));
        made_.push_back(service);
        return service;
    }
    // The fakes stay until the services made here are gone: replies in flight hold them.
    ~ServiceAccountBed() {
        pumpMainUntil([&] {
            return std::all_of(made_.begin(), made_.end(),
                               [](const auto& service) { return service.expired(); });
        });
        pumpMainUntilIdle();
    }

    void storeState(const ServiceAccountState& state) {
        keychain->setItem(kServiceAccountStateItem, sealedState(state));
    }
    std::optional<ServiceAccountState> storedState() const {
        const auto stored = keychain->item(kServiceAccountStateItem);
        const auto json = stored ? openedState(*stored) : std::nullopt;
        if (!json) {
            return std::nullopt;
        }
        auto state = stateFromJson(*json);
        return state ? std::optional(state.value()) : std::nullopt;
    }
    std::vector<bool> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }
    void removeAccount() { directory->records.clear(); }

    // Runs what the services' timers queued, then the main queue's blocks.
    void settleQueue() {
        queue->sync([] {});
        pumpMainUntilIdle();
    }

    ManualClock clock{secondOfJanuary()};
    // The services' own queue.
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("test.service-account");
    std::shared_ptr<FakeServiceAccountKeychain> keychain =
        std::make_shared<FakeServiceAccountKeychain>();
    std::shared_ptr<FakeDirectory> directory = std::make_shared<FakeDirectory>();
    NotificationCenter notifications;
    CountingProxySource unreachable;
    std::atomic<int> posts{0};
    std::atomic<bool> envExecutable{true};
    // The machine's record of profiles, in a folder of the bed's own.
    ScratchFolder profileFolder;
    std::shared_ptr<profiles::ProfileStore> profiles =
        std::make_shared<profiles::ProfileStore>(profileFolder.path() / "profiledata.plist");

    // Installs a profile named `name` into the record as if `ago` before the bed's start.
    void installProfileAgo(std::chrono::seconds ago, const std::string& name) {
        const ManualClock then(secondOfJanuary() - ago);
        profiles::ProfileStore store(profiles->recordPath(), then);
        EXPECT_TRUE(
            installProfile(store, profileFolder.path() / "files", "com.brimlow.marrowbyios", name)
                .ok());
    }

  private:
    mutable std::mutex mutex_;
    std::vector<bool> prompts_;  // guarded by mutex_
    std::vector<std::weak_ptr<ServiceAccountService>> made_;
};

// Waits until the replies the service started have reported back (they hold it) and runs what
// they queued on the main queue.
inline void settle(const std::shared_ptr<ServiceAccountService>& service) {
    ASSERT_TRUE(pumpMainUntil([&] { return service.use_count() == 1; }));
    pumpMainUntilIdle();
}

// Runs `start` with a completion and waits for it; false when it did not come.
template <typename Start>
bool waitForCompletion(Start start) {
    CallWaiter<bool> waiter;
    start([done = waiter.completion()] { done(true); });
    return waiter.wait().has_value();
}

}  // namespace corvane::testing
