#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/password_rotation/LAPSAccountOperations.h"

// The Mac's accounts for the password-rotation tests: passwords kept in memory (and, when a file
// is given, written there after every change, so that another process can read them), with
// switches for every failure the rotation meets. Completions run on the caller's thread unless
// the token checks are held.
namespace corvane::testing {

class FakeLAPSAccounts : public laps::LAPSAccountOperations {
  public:
    enum class ServiceAccount { ready, disabled, missing, withoutPassword };

    struct Switches {
        bool directoryDown = false;
        bool passwordRefused = false;  // the script answers that the old password is wrong
        bool scriptFails = false;
        ServiceAccount serviceAccount = ServiceAccount::ready;
        std::set<std::string> tokensOn{};  // accounts that hold a secure token
        bool holdTokenChecks = false;
        bool killAfterChange = false;  // SIGKILL once the account was changed
        bool holdChanges = false;      // changes are made, their answers held back
    };

    explicit FakeLAPSAccounts(std::map<std::string, std::string> passwords = {},
                              std::optional<std::filesystem::path> file = std::nullopt)
        : passwords_(std::move(passwords)), file_(std::move(file)) {
        if (file_ && std::filesystem::exists(*file_)) {
            std::ifstream in(*file_);
            std::string name;
            std::string password;
            while (std::getline(in, name) && std::getline(in, password)) {
                passwords_[name] = password;
            }
        }
    }

    void set(Switches switches) {
        std::lock_guard lock(mutex_);
        switches_ = switches;
    }
    // The user ID that the listing gives the account ("" unless set).
    void setUid(const std::string& name, std::string uid) {
        std::lock_guard lock(mutex_);
        uids_[name] = std::move(uid);
    }
    void setLoggedIn(std::vector<std::string> names) {
        std::lock_guard lock(mutex_);
        loggedIn_ = std::move(names);
    }
    // How the listing shows the account: its full name and whether it is an administrator.
    void setListing(const std::string& name, std::string displayName, bool isAdmin) {
        std::lock_guard lock(mutex_);
        listings_[name] = {std::move(displayName), isAdmin};
    }
    // An account that exists but that the listing leaves out.
    void addHidden(const std::string& name) {
        std::lock_guard lock(mutex_);
        hidden_.insert(name);
    }
    // The creation of `name` fails with `error`; `leavesAccount`: after making the account.
    void failCreation(const std::string& name, std::string error, bool leavesAccount = false) {
        std::lock_guard lock(mutex_);
        creationFailures_[name] = {std::move(error), leavesAccount};
    }
    void setNextUserId(std::int64_t uid) {
        std::lock_guard lock(mutex_);
        nextUserId_ = uid;
    }
    struct Creation {
        laps::LocalAccount account;
        std::string password;
        std::string passwordHint;
    };
    // The creations and deletions, in order ("createAccount bob", "deleteAccount bob").
    std::vector<std::string> accountChanges() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<Creation> creations() const {
        std::lock_guard lock(mutex_);
        return creations_;
    }
    std::optional<std::string> passwordOf(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto found = passwords_.find(name);
        return found == passwords_.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t heldTokenChecks() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::size_t heldChanges() const {
        std::lock_guard lock(mutex_);
        return heldChanges_.size();
    }
    // Answers the held password changes in the order they were asked.
    void releaseChanges() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(heldChanges_);
        }
        for (auto& answer : held) {
            answer();
        }
    }
    // Answers the held token checks, last asked first.
    void releaseTokenChecksInReverse() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            (*it)();
        }
    }

    Result<std::vector<laps::LocalAccount>> localAccounts() const override {
        std::lock_guard lock(mutex_);
        if (switches_.directoryDown) {
            return Error{"OpenDirectory", 2, "directory down"};
        }
        std::vector<laps::LocalAccount> accounts;
        for (const auto& [name, password] : passwords_) {
            if (hidden_.count(name) > 0) {
                continue;
            }
            auto uid = uids_.find(name);
            auto listing = listings_.find(name);
            accounts.push_back({name, listing == listings_.end() ? name : listing->second.first,
                                uid == uids_.end() ? "" : uid->second,
                                listing == listings_.end() || listing->second.second});
        }
        return accounts;
    }
    std::int64_t nextUserId() const override {
        std::lock_guard lock(mutex_);
        return nextUserId_;
    }
    bool accountExists(const std::string& username) const override {
        std::lock_guard lock(mutex_);
        return !switches_.directoryDown &&
               (passwords_.count(username) > 0 || hidden_.count(username) > 0);
    }
    bool checkPassword(const std::string& username, const std::string& password) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back("checkPassword " + username);
        auto found = passwords_.find(username);
        return found != passwords_.end() && found->second == password;
    }
    std::vector<std::string> loggedInUserNames() const override {
        std::lock_guard lock(mutex_);
        calls_.push_back("loggedInUserNames");
        return loggedIn_;
    }
    void createAccount(const laps::LocalAccount& account, const std::string& password,
                       const std::string& passwordHint, MessageCompletion completion) override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex_);
            changes_.push_back("createAccount " + account.username);
            creations_.push_back({account, password, passwordHint});
            auto failure = creationFailures_.find(account.username);
            if (failure == creationFailures_.end() || failure->second.second) {
                passwords_[account.username] = password;
                uids_[account.username] = account.uid;
            }
            if (failure != creationFailures_.end()) {
                error = failure->second.first;
            }
        }
        completion(error);
    }
    void deleteAccount(const std::string& username) override {
        std::lock_guard lock(mutex_);
        changes_.push_back("deleteAccount " + username);
        passwords_.erase(username);
    }
    void changePassword(const std::string& username, const std::string& oldPassword,
                        const std::string& newPassword, const std::string& passwordHint,
                        MessageCompletion completion) override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("changePassword " + username + " " + passwordHint);
            auto found = passwords_.find(username);
            if (switches_.scriptFails) {
                error = "ChangePassword script missing.";
            } else if (found == passwords_.end()) {
                error = "User not found";
            } else if (switches_.passwordRefused || found->second != oldPassword) {
                error = "Current password is wrong.";
            } else {
                changeLocked(username, newPassword);
            }
            if (switches_.holdChanges) {
                holdLocked(username,
                           [error, completion = std::move(completion)] { completion(error); });
                return;
            }
        }
        completion(error);
    }
    void resetPasswordAsServiceAccount(const std::string& username, const std::string& newPassword,
                                       MessageCompletion completion) override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("resetPasswordAsServiceAccount " + username);
            switch (switches_.serviceAccount) {
                case ServiceAccount::disabled:
                    error =
                        "Password reset failed as the Service Account is Disable on the target "
                        "device.";
                    break;
                case ServiceAccount::missing:
                    error =
                        "Password reset failed as the Service Account is not available on the "
                        "target device.";
                    break;
                case ServiceAccount::withoutPassword:
                    error =
                        "Password reset failed as the Service Account Password is not available "
                        "on the target device.";
                    break;
                case ServiceAccount::ready:
                    if (passwords_.count(username) == 0) {
                        error = "User not found";
                    } else {
                        changeLocked(username, newPassword);
                    }
                    break;
            }
            if (switches_.holdChanges) {
                holdLocked(username,
                           [error, completion = std::move(completion)] { completion(error); });
                return;
            }
        }
        completion(error);
    }
    void secureTokenStatus(const std::string& username,
                           std::function<void(std::string)> completion) override {
        std::unique_lock lock(mutex_);
        calls_.push_back("secureTokenStatus " + username);
        std::string answer = switches_.tokensOn.count(username) > 0
                                 ? "Secure token is ENABLED for user " + username
                                 : "Secure token is DISABLED for user " + username;
        if (switches_.holdTokenChecks) {
            held_.push_back([answer, completion = std::move(completion)] { completion(answer); });
            return;
        }
        lock.unlock();
        completion(answer);
    }
    void enableSecureToken(const std::string& username, const std::string&,
                           std::function<void(bool)> completion) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("enableSecureToken " + username);
        }
        completion(true);
    }

    // How often an account was changed while an earlier change of it had not been answered.
    int overlappingChanges() const {
        std::lock_guard lock(mutex_);
        return overlaps_;
    }

  private:
    void holdLocked(const std::string& username, std::function<void()> answer) {
        overlaps_ += unanswered_.count(username) > 0 ? 1 : 0;
        unanswered_.insert(username);
        heldChanges_.push_back([this, username, answer = std::move(answer)] {
            {
                std::lock_guard lock(mutex_);
                unanswered_.erase(username);
            }
            answer();
        });
    }
    void changeLocked(const std::string& username, const std::string& newPassword) {
        passwords_[username] = newPassword;
        if (file_) {
            std::ofstream out(*file_, std::ios::trunc);
            for (const auto& [name, password] : passwords_) {
                out << name << '\n' << password << '\n';
            }
        }
        if (switches_.killAfterChange) {
            ::raise(SIGKILL);
        }
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> passwords_;                          // guarded by mutex_
    std::map<std::string, std::string> uids_;                               // guarded by mutex_
    std::map<std::string, std::pair<std::string, bool>> listings_;          // guarded by mutex_
    std::set<std::string> hidden_;                                          // guarded by mutex_
    std::map<std::string, std::pair<std::string, bool>> creationFailures_;  // guarded by mutex_
    std::vector<Creation> creations_;                                       // guarded by mutex_
    std::vector<std::string> changes_;                                      // guarded by mutex_
    std::int64_t nextUserId_ = 502;                                         // guarded by mutex_
    std::optional<std::filesystem::path> file_;
    Switches switches_;                               // guarded by mutex_
    std::vector<std::string> loggedIn_;               // guarded by mutex_
    mutable std::vector<std::string> calls_;          // guarded by mutex_
    std::vector<std::function<void()>> held_;         // guarded by mutex_
    std::vector<std::function<void()>> heldChanges_;  // guarded by mutex_
    std::set<std::string> unanswered_;                // guarded by mutex_
    int overlaps_ = 0;                                // guarded by mutex_
};

}  // namespace corvane::testing
