#pragma once

#include <mutex>
#include <string>
#include <vector>

// The one record of calls that a test's recording services share with its fixture: the wiring
// keeps it (AgentDeps::standInCalls) so that every service a test puts in a slot writes into the
// trace the test reads. Each call is kept and also written as one log line, "[StandIn] " + the
// service and call, into the same log as everything else, so a run reads as one trace.
//
// Thread-safety: every member may be called from any thread; the record has a mutex.
namespace corvane::shell {

class StandInCalls {
  public:
    void record(const std::string& call);
    std::vector<std::string> calls() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

}  // namespace corvane::shell
