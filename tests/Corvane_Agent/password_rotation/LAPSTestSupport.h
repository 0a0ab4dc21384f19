#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/password_rotation/LAPSHelper.h"
#include "Corvane_Agent/password_rotation/LAPSPasswordUtil.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/password_rotation/FakeLAPSAccounts.h"
#include "tests/support/MainLoop.h"

// The password-rotation service over a real SQLite file and the fake accounts; its posts go to
// whatever the test installs (none: every post fails).
namespace corvane::testing {

// What an operation with a (flag, text) completion ended with.
struct LAPSOutcome {
    bool success = false;
    std::string message;
    bool operator==(const LAPSOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LAPSOutcome& outcome) {
    return out << "(" << (outcome.success ? "true" : "false") << ", \"" << outcome.message << "\")";
}

class LAPSTest : public CoreDataTest {
  protected:
    using PostFunction = decltype(laps::LAPSEnvironment::post);

    ~LAPSTest() override { pumpMainUntilIdle(); }

    laps::LAPSHelper& store() {
        if (!store_) {
            store_ = std::make_shared<laps::LAPSHelper>(helper(), clock_);
        }
        return *store_;
    }
    laps::LAPSService& service() {
        if (!service_) {
            laps::LAPSEnvironment environment;
            store();
            environment.store = store_;
            environment.accounts = accounts_;
            environment.clock = &clock_;
            environment.queue = &DispatchQueue::main();
            environment.post = [this](const std::string& endpoint, const std::string& body,
                                      const std::string& function,
                                      laps::LAPSEnvironment::PostCompletion completion) {
                if (!post_) {
                    completion(Error{"test", 0, "no server"});
                    return;
                }
                post_(endpoint, body, function, std::move(completion));
            };
            environment.settings = [this](EncryptedSettingKey key) { return setting(key); };
            environment.generatePassword = [this](std::int64_t length,
                                                  JLAPSModel::PasswordComplexityModel complexity) {
                auto password = passwords_.generatePassword(length, complexity);
                if (password) {
                    std::lock_guard lock(mutex_);
                    generated_.push_back(*password);
                }
                return password;
            };
            environment.timeZoneId = "Europe/Berlin";
            completeEnvironment(environment);
            service_ = std::make_unique<laps::LAPSService>(std::move(environment));
        }
        return *service_;
    }

    // Ends the service before what a derived fixture lent it goes.
    void resetService() {
        pumpMainUntilIdle();
        service_.reset();
    }
    // Fixtures that need more of the environment (policy, scheduler, network) fill it here.
    virtual void completeEnvironment(laps::LAPSEnvironment&) {}

    std::string setting(EncryptedSettingKey key) {
        std::lock_guard lock(mutex_);
        auto found = settings_.find(key);
        return found == settings_.end() ? "" : found->second;
    }
    void setSetting(EncryptedSettingKey key, std::string value) {
        std::lock_guard lock(mutex_);
        settings_[key] = std::move(value);
    }
    std::vector<std::string> generated() const {
        std::lock_guard lock(mutex_);
        return generated_;
    }

    // Starts the operation with a completion and pumps the main queue until it completed.
    template <typename Start>
    LAPSOutcome complete(Start start) {
        auto outcome = std::make_shared<std::optional<LAPSOutcome>>();
        auto mutex = std::make_shared<std::mutex>();
        start([outcome, mutex](bool success, const std::string& message) {
            std::lock_guard lock(*mutex);
            *outcome = LAPSOutcome{success, message};
        });
        EXPECT_TRUE(pumpMainUntil([&] {
            std::lock_guard lock(*mutex);
            return outcome->has_value();
        }));
        std::lock_guard lock(*mutex);
        return outcome->value_or(LAPSOutcome{false, "<not completed>"});
    }
    // The store's accounts, or the error's description as the only account's name.
    std::vector<LAPSUser> stored() {
        std::vector<LAPSUser> users;
        complete([&](auto done) {
            store().getAllUsers([&users, done](Result<std::vector<LAPSUser>> result) {
                users = result ? result.value()
                               : std::vector<LAPSUser>{{.username = result.error().description}};
                done(result.ok(), "");
            });
        });
        return users;
    }
    LAPSOutcome insertAccount(const std::string& uid, const std::string& name,
                              const std::string& password, const std::string& status = "New") {
        return complete([&](auto done) {
            store().insertUserRecord(uid, name, password, name + " Full", status, false, done);
        });
    }
    // The row objects of the table as stored.
    std::vector<LAPSUsersTable> rows() { return fetch<LAPSUsersTable>(); }
    // Makes every later read or write of the table fail.
    void dropTable() {
        run([](store::Context& context) {
            sqlite3_exec(context.connection(), "DROP TABLE LAPSUsersTable", nullptr, nullptr,
                         nullptr);
        });
    }
    // The log has no line that holds one of the texts.
    void expectLogFreeOf(const std::vector<std::string>& secrets) {
        for (const auto& entry : log_->entries()) {
            for (const auto& secret : secrets) {
                EXPECT_EQ(entry.message.find(secret), std::string::npos)
                    << "secret " << secret << " in: " << entry.message;
            }
        }
    }

    std::shared_ptr<FakeLAPSAccounts> accounts_ = std::make_shared<FakeLAPSAccounts>();
    PostFunction post_;

  private:
    mutable std::mutex mutex_;
    std::map<EncryptedSettingKey, std::string> settings_{
        {EncryptedSettingKey::deviceId, "DEV-1"},
        {EncryptedSettingKey::custemerID, "CUST-1"}};  // guarded by mutex_
    std::vector<std::string> generated_;               // guarded by mutex_
    const LAPSPasswordUtil passwords_{SecureRandom::system()};
    std::shared_ptr<laps::LAPSHelper> store_;
    std::unique_ptr<laps::LAPSService> service_;
};

}  // namespace corvane::testing
