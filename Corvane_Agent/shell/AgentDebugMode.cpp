#include "Corvane_Agent/shell/AgentDebugMode.h"

#include <utility>

namespace corvane {

AgentDebugMode::AgentDebugMode(Collaborators collaborators)
    : debugMode_(collaborators.menu.debugMode),
      notifications_(collaborators.menu.notifications),
      defaults_(collaborators.menu.defaults),
      menu_(collaborators.menu),
      testingCore_(std::move(collaborators.testingCore)) {}

AgentDebugMode::~AgentDebugMode() {
    if (integration_ && TestingIntegration::shared() == integration_.get()) {
        TestingIntegration::setShared(nullptr);
    }
}

void AgentDebugMode::setUp() {
    if (!debugMode_ || integration_) {
        return;
    }
    menu_.setupDebugMenu();
    integration_ = std::make_shared<TestingIntegration>(
        TestingIntegration::Collaborators{notifications_, defaults_, *testingCore_});
    TestingIntegration::setShared(integration_);
}

}  // namespace corvane
