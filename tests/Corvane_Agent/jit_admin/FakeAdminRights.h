#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/AccountNames.h"
#include "Corvane_Agent/jit_admin/AdminRights.h"

// Accounts in memory with failure switches; every type change is recorded, moves the accounts
// into or out of the administrators' group as the account-type script does (a raising is whole
// or nothing, a lowering goes account by account), and answers at once on the caller's thread.
// Switches may be changed between calls, not during one. Thread-safe.
namespace corvane::testing {

class FakeAdminRights : public jit::AdminRights {
  public:
    struct TypeChange {
        std::string standardNames;
        std::string adminNames;
        bool operator==(const TypeChange&) const = default;
    };

    // The group cannot be read and no account can be found.
    bool directoryDown = false;
    // Accounts that existed once and are gone now.
    std::set<std::string> deletedUsers;
    // The error text every type change reports; none: changes succeed.
    std::optional<std::string> changeFails;
    // Runs inside each type change before it answers, as the time a slow change takes.
    std::function<void()> duringChange;
    // Accounts whose primary group is the administrators' group: administrators that no lowering
    // changes.
    std::set<std::string> primaryGroupAdmins;
    // Accounts outside the ordinary user IDs: the script refuses to raise or lower them.
    std::set<std::string> systemAccounts;
    // Accounts whose lowering fails (the others of the run are lowered).
    std::set<std::string> lowerRefused;

    explicit FakeAdminRights(std::set<std::string> users = {},
                             std::vector<std::string> administrators = {})
        : users_(std::move(users)), administrators_(std::move(administrators)) {}

    bool userExists(const std::string& name) const override {
        std::lock_guard lock(mutex_);
        return !directoryDown && users_.contains(name) && !deletedUsers.contains(name);
    }
    Result<std::vector<std::string>> administrators() const override {
        std::lock_guard lock(mutex_);
        if (directoryDown) {
            return Error{"FakeAdminRights", 2, "directory down"};
        }
        return administrators_;
    }
    std::optional<directory::AdminStanding> standing(const std::string& name) const override {
        std::lock_guard lock(mutex_);
        if (directoryDown) {
            return std::nullopt;
        }
        if (!users_.contains(name) || deletedUsers.contains(name)) {
            return directory::AdminStanding::missing;
        }
        if (systemAccounts.contains(name)) {
            return directory::AdminStanding::systemAccount;
        }
        if (primaryGroupAdmins.contains(name)) {
            return directory::AdminStanding::primaryGroup;
        }
        return std::find(administrators_.begin(), administrators_.end(), name) !=
                       administrators_.end()
                   ? directory::AdminStanding::member
                   : directory::AdminStanding::standard;
    }
    // Someone other than the agent puts the account into the group, or takes it out.
    void raiseByHand(const std::string& name) {
        std::lock_guard lock(mutex_);
        apply("", name);
    }
    void lowerByHand(const std::string& name) {
        std::lock_guard lock(mutex_);
        apply(name, "");
    }
    void changeUserType(const std::string& standardNames, const std::string& adminNames,
                        ChangeCompletion completion) override {
        std::optional<std::string> outcome;
        {
            std::lock_guard lock(mutex_);
            changes_.push_back({standardNames, adminNames});
            outcome = changeFails;
            if (!outcome) {
                outcome = applyAsTheScript(standardNames, adminNames);
            }
        }
        if (duringChange) {
            duringChange();
        }
        completion(outcome);
    }

    std::vector<TypeChange> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

  private:
    // The script's rules: a raising that names a system account changes nothing; a lowering
    // lowers every account it may and fails naming those it may not.
    std::optional<std::string> applyAsTheScript(const std::string& standardNames,
                                                const std::string& adminNames) {
        for (const auto& name : jit::splitAccountNames(adminNames)) {
            if (systemAccounts.contains(name)) {
                return "refusing: " + name + " is a system account: nothing was changed";
            }
        }
        std::optional<std::string> failure;
        std::string lowered;
        for (const auto& name : jit::splitAccountNames(standardNames)) {
            if (systemAccounts.contains(name) || lowerRefused.contains(name)) {
                failure = "not lowered: " + name;
            } else {
                lowered += (lowered.empty() ? "" : ",") + name;
            }
            if (primaryGroupAdmins.contains(name)) {
                failure = name + " stays an administrator: its primary group is sudo";
            }
        }
        apply(lowered, adminNames);
        return failure;
    }
    // Moves the accounts into or out of the administrators' group.
    void apply(const std::string& standardNames, const std::string& adminNames) {
        for (const auto& name : jit::splitAccountNames(standardNames)) {
            std::erase(administrators_, name);
        }
        for (const auto& name : jit::splitAccountNames(adminNames)) {
            if (!name.empty() && std::find(administrators_.begin(), administrators_.end(), name) ==
                                     administrators_.end()) {
                administrators_.push_back(name);
            }
        }
    }

    mutable std::mutex mutex_;
    std::set<std::string> users_;
    std::vector<std::string> administrators_;  // guarded by mutex_
    std::vector<TypeChange> changes_;          // guarded by mutex_
};

}  // namespace corvane::testing
