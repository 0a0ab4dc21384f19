#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "Corvane_Agent/script_jobs/RunScriptTags.h"

namespace corvane::testing {

// A service account whose display state the test sets; read from any thread. Nothing is stored.
class FakeServiceAccount : public ServiceAccountStateStore {
  public:
    void updateState(bool, const std::string&, std::function<void()> completion) override {
        completion();
    }
    void resetState(std::function<void()> completion) override {
        if (completion) {
            completion();
        }
    }
    std::string serviceAccountStatusForDisplay() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    void setStatus(std::string status) {
        std::lock_guard lock(mutex_);
        status_ = std::move(status);
    }

  private:
    mutable std::mutex mutex_;
    std::string status_;  // guarded by mutex_
};

}  // namespace corvane::testing
