#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/IdentityProviderServices.h"
#include "platform/dispatch/DispatchQueue.h"

// The login plug-in's side of the identity-provider account work, recorded, with failure
// switches.
namespace corvane::testing {

class FakeIdpPasswords : public ServiceAccountPasswordCache {
  public:
    std::optional<std::string> cachedPassword() const override {
        std::lock_guard lock(mutex_);
        return cached_;
    }
    void setCachedPassword(std::optional<std::string> password) override {
        std::lock_guard lock(mutex_);
        cached_ = std::move(password);
    }
    // Answers with `stored` on the global pool, as the keychain reply comes; keeps what it finds.
    void getServiceAccountPassword(PasswordCompletion completion) override {
        asks += 1;
        std::optional<std::string> found;
        {
            std::lock_guard lock(mutex_);
            found = stored_;
            cached_ = stored_;
        }
        DispatchQueue::global().async([completion, found] { completion(found); });
    }
    void setStored(std::optional<std::string> password) {
        std::lock_guard lock(mutex_);
        stored_ = std::move(password);
    }

    std::atomic<int> asks{0};

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> cached_;  // guarded by mutex_
    std::optional<std::string> stored_;  // guarded by mutex_
};

class FakeIdpProfile : public LoginPluginProfileStore {
  public:
    void saveClearIDPRecord() override { clearSaves += 1; }
    std::optional<std::string> updateUsersLists(
        const std::vector<std::string>& allowedUsers) override {
        std::lock_guard lock(mutex_);
        lists_.push_back(allowedUsers);
        return saveFailure_;
    }
    // What later saves answer: none for a saved list.
    void failSavesWith(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        saveFailure_ = std::move(failure);
    }
    std::vector<std::vector<std::string>> lists() const {
        std::lock_guard lock(mutex_);
        return lists_;
    }

    std::atomic<int> clearSaves{0};

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> lists_;  // guarded by mutex_
    std::optional<std::string> saveFailure_;       // guarded by mutex_
};

class FakeIdpCountdown : public RestartCountdown {
  public:
    bool userSessionTerminated() const override {
        std::lock_guard lock(mutex_);
        return terminated_;
    }
    void setUserSessionTerminated(bool terminated) override {
        std::lock_guard lock(mutex_);
        terminated_ = terminated;
    }
    std::string commonMessage() const override { return " seconds. Save your work."; }
    void postWarningOnMainQueue(std::vector<std::string> parts) override {
        std::lock_guard lock(mutex_);
        warnings_.push_back(std::move(parts));
        timerRunning_ = true;
    }
    void invalidateTimer() override {
        std::lock_guard lock(mutex_);
        invalidations_ += 1;
        invalidatedOffMain_ = invalidatedOffMain_ || !isMainThread();
        timerRunning_ = false;
    }
    std::vector<std::vector<std::string>> warnings() const {
        std::lock_guard lock(mutex_);
        return warnings_;
    }
    int invalidations() const {
        std::lock_guard lock(mutex_);
        return invalidations_;
    }
    bool invalidatedOffMain() const {
        std::lock_guard lock(mutex_);
        return invalidatedOffMain_;
    }
    bool timerRunning() const {
        std::lock_guard lock(mutex_);
        return timerRunning_;
    }

  private:
    mutable std::mutex mutex_;
    bool terminated_ = false;                         // guarded by mutex_
    std::vector<std::vector<std::string>> warnings_;  // guarded by mutex_
    int invalidations_ = 0;                           // guarded by mutex_
    bool invalidatedOffMain_ = false;                 // guarded by mutex_
    bool timerRunning_ = false;                       // guarded by mutex_
};

class FakeIdpVisibility : public LoginWindowVisibility {
  public:
    void handleUserVisibility(const std::string& shortName, bool hide,
                              std::function<void(std::optional<std::string>)> completion) override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(shortName + (hide ? " hide" : " show"));
            error = failure_;
        }
        completion(error);
    }
    void failWith(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;      // guarded by mutex_
    std::optional<std::string> failure_;  // guarded by mutex_
};

struct FakeIdpServices {
    std::shared_ptr<FakeIdpPasswords> passwords = std::make_shared<FakeIdpPasswords>();
    std::shared_ptr<FakeIdpProfile> profile = std::make_shared<FakeIdpProfile>();
    std::shared_ptr<FakeIdpCountdown> countdown = std::make_shared<FakeIdpCountdown>();
    std::shared_ptr<FakeIdpVisibility> visibility = std::make_shared<FakeIdpVisibility>();

    IdentityProviderServices services() const {
        return {passwords, profile, countdown, visibility};
    }
};

}  // namespace corvane::testing
