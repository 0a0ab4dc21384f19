#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Corvane_Agent/shell/StandIns.h"

namespace corvane::testing {

// A service account whose display state the test sets; read from any thread.
class FakeServiceAccount : public shell::StandInServiceAccount {
  public:
    FakeServiceAccount() : StandInServiceAccount(std::make_shared<shell::StandInCalls>()) {}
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
