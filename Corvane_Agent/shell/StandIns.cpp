#include "Corvane_Agent/shell/StandIns.h"

#include "Corvane_Agent/core/Logger.h"

namespace corvane::shell {

void StandInCalls::record(const std::string& call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    LOG_INFO("[StandIn] " + call);
}

std::vector<std::string> StandInCalls::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace corvane::shell
