#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Logger.h"

// The one record of calls that a test's recording services share with its fixture, so that every
// service a test puts in a slot writes into the trace the test reads. Each call is kept and also
// written as one log line, "[StandIn] " + the service and call, into the same log as everything
// else, so a run reads as one trace.
//
// Thread-safety: every member may be called from any thread; the record has a mutex.
namespace corvane::shell {

class StandInCalls {
  public:
    void record(const std::string& call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        LOG_INFO("[StandIn] " + call);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

}  // namespace corvane::shell
