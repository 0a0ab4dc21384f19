#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/KeyUtil.h"
#include "Corvane_Agent/server/KeychainItems.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/MainLoop.h"

// Fakes and waiting helpers shared by the server tests.
namespace corvane::testing {

// Drops every log line that a test does not record itself, so that no test writes the agent's
// log files.
class DiscardedLog : public ::testing::Environment {
  public:
    void SetUp() override { Logger::shared().installWriter(nullptr); }
};
inline ::testing::Environment* const kDiscardedLog =
    ::testing::AddGlobalTestEnvironment(new DiscardedLog);

// Longest real time a test waits for something that normally takes milliseconds. A sanitized
// RSA handshake on a machine that runs many tests at once has taken more than ten seconds.
inline constexpr std::chrono::seconds kRealTimeLimit{30};

// Returns once every completion KeyUtil was handed before the call has run, without running the
// main queue: key and status completions are delivered on a queue of their own.
inline void drainKeyDeliveries() {
    KeyUtil::deliveryQueue().sync([] {});
}

// For a test's end: runs the key deliveries and the main queue until `settled` holds with no key
// completion left, so that nothing of an HMAC service still runs once the test's objects go.
inline void settleKeys(const std::function<bool()>& settled) {
    pumpMainUntil(
        [&] {
            drainKeyDeliveries();
            return settled();
        },
        kRealTimeLimit);
    drainKeyDeliveries();
    pumpMainUntilIdle();
}

// Receives one completion from another thread.
template <typename T>
class Outcome {
  public:
    // Notifies under the lock: the waiter may destroy this object as soon as it sees the value.
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_.emplace(std::move(value));
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return value_.has_value(); });
    }
    // Fails the test when nothing came in time.
    T get() {
        if (!waitFor(kRealTimeLimit)) {
            ADD_FAILURE() << "no completion within the time limit";
            std::abort();
        }
        std::lock_guard lock(mutex_);
        return *value_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;  // guarded by mutex_
};

// Keychain items in memory, answered from the global queue like replies of the helper tool.
// Switches make stores or removals fail, leave calls unanswered, or hold the answers until the
// test releases them in an order of its choice.
class FakeKeychain : public KeychainItems, public std::enable_shared_from_this<FakeKeychain> {
  public:
    std::atomic<bool> failStores{false};
    std::atomic<bool> failRemovals{false};
    std::atomic<bool> neverAnswer{false};
    std::atomic<bool> holdAnswers{false};

    // Answers the held calls, the most recent first when `newestFirst`.
    void releaseHeld(bool newestFirst) {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        if (newestFirst) {
            std::reverse(held.begin(), held.end());
        }
        for (auto& reply : held) {
            reply();
        }
    }
    std::size_t heldCount() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

    void storeString(const std::string& group, const std::string& name, const std::string& value,
                     bool systemKeychain, BoolCompletion completion) override {
        record("store " + group + "." + name, systemKeychain);
        answer([this, key = group + "." + name, value, completion = std::move(completion)] {
            if (failStores) {
                completion(Error{"security", 0, "store refused"});
                return;
            }
            put(key, value);
            completion(true);
        });
    }
    void readString(const std::string& group, const std::string& name, bool systemKeychain,
                    StringCompletion completion) override {
        record("read " + group + "." + name, systemKeychain);
        answer([this, key = group + "." + name, completion = std::move(completion)] {
            completion(value(key).value_or(""));
        });
    }
    void removeString(const std::string& group, const std::string& name, bool systemKeychain,
                      BoolCompletion completion) override {
        record("remove " + group + "." + name, systemKeychain);
        answer([this, key = group + "." + name, completion = std::move(completion)] {
            if (failRemovals) {
                completion(Error{"security", 0, "removal refused"});
                return;
            }
            {
                std::lock_guard lock(mutex_);
                items_.erase(key);
            }
            completion(true);
        });
    }
    void readBool(const std::string& group, const std::string& name, bool systemKeychain,
                  BoolCompletion completion) override {
        readString(group, name, systemKeychain, [completion](Result<std::string> text) {
            completion(text.ok() && text.value() == "true");
        });
    }

    void put(const std::string& key, const std::string& value) {
        std::lock_guard lock(mutex_);
        items_[key] = value;
    }
    std::optional<std::string> value(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto found = items_.find(key);
        return found == items_.end() ? std::nullopt : std::optional(found->second);
    }
    std::map<std::string, std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }
    // Calls answered or to be answered whose completion has not returned yet.
    int inFlight() const { return inFlight_; }
    bool everyCallNamedTheSystemKeychain() const {
        std::lock_guard lock(mutex_);
        return allSystem_;
    }

  private:
    void record(std::string operation, bool systemKeychain) {
        std::lock_guard lock(mutex_);
        operations_.push_back(std::move(operation));
        allSystem_ = allSystem_ && systemKeychain;
    }
    void answer(std::function<void()> reply) {
        if (neverAnswer) {
            return;
        }
        ++inFlight_;
        auto counted = [self = shared_from_this(), reply = std::move(reply)] {
            reply();
            --self->inFlight_;
        };
        if (holdAnswers) {
            std::lock_guard lock(mutex_);
            held_.push_back(std::move(counted));
            return;
        }
        DispatchQueue::global().async(std::move(counted));
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;  // guarded by mutex_; "group.name" -> value
    std::vector<std::string> operations_;       // guarded by mutex_
    bool allSystem_ = true;                     // guarded by mutex_
    std::vector<std::function<void()>> held_;   // guarded by mutex_
    std::atomic<int> inFlight_{0};
};

// Identity settings in memory.
class FakeSettings {
  public:
    void set(EncryptedSettingKey key, std::string value) {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }
    MDMService::SettingsReader reader() {
        return [this](EncryptedSettingKey key) {
            std::lock_guard lock(mutex_);
            const auto found = values_.find(key);
            return found == values_.end() ? std::string() : found->second;
        };
    }

  private:
    std::mutex mutex_;
    std::map<EncryptedSettingKey, std::string> values_;  // guarded by mutex_
};

}  // namespace corvane::testing
