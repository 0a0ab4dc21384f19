#pragma once

#include <memory>

#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "Corvane_Agent/inventory/AnalyticsService.h"

// The agent's analytics: the database, the stored-data cipher, the helper tool with the
// maintenance script "SystemLoginLogoutInfo.sh", the console user, the application in front,
// remote support, the stored device and customer IDs and the device service. Made once, on first
// use, and kept for the life of the process.
namespace corvane {
class AgentDeps;
}

namespace corvane::wiring {

struct AgentAnalytics {
    std::shared_ptr<const DateUtil> dates;
    std::shared_ptr<inventory::AnalyticsHelper> helper;
    std::shared_ptr<inventory::AnalyticsService> service;
};

AgentAnalytics makeAgentAnalytics(AgentDeps& deps);

}  // namespace corvane::wiring
