#include "Corvane_Agent/wiring/AgentLocalAccounts.h"

#include <utility>

#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/wiring/AgentConditionalAccess.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentIdentityProvider.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/process/ProcessRunner.h"

namespace corvane::wiring {

void AgentLocalAccounts::createUserTask(
    const std::string& fullName, const std::string& userName, const std::string& password,
    const std::string& accountType, const std::string& passwordHint,
    std::function<void(std::optional<std::string>)> completion) {
    UserManager().createUserTask(
        fullName, userName, password, accountType, passwordHint,
        [completion = std::move(completion)](std::optional<std::string> message) {
            if (completion) {
                completion(std::move(message));
            }
        });
}

void AgentLocalAccounts::changeUserTypeRunScriptCommandSeperateUser(
    const std::vector<std::string>& lines) {
    UserHandler(UserHandlerEnvironment{}).changeUserTypeRunScriptCommandSeperateUser(lines);
}

}  // namespace corvane::wiring

namespace corvane {

namespace {

// The accounts the user list marks as managed: the password-rotation service's, asked for at each
// call.
class ManagedAccountsSlot : public ManagedAccountSource {
  public:
    explicit ManagedAccountsSlot(AgentDeps& deps) : deps_(deps) {}
    std::vector<std::string> managedUserNames() const override {
        return deps_.lapsService()->managedUserNames();
    }

  private:
    AgentDeps& deps_;
};

}  // namespace

void AgentDeps::wireUserAccounts(Clock& systemClock) {
    UserManagerEnvironment accounts{directory(), &systemClock, [this] { return consoleUser(); }};
    accounts.cachedServiceAccountPassword = [] {
        return ServiceAccountPasswordStore::shared()->cachedPassword();
    };
    accounts.identityProvider = wiring::agentIdentityProviderServices(
        [this] { return loginPlugin(); },
        std::make_shared<wiring::ConditionalAccessCountdown>(
            [this] { return conditionalAccess(); }),
        std::make_shared<wiring::ZentridLoginWindowVisibility>([this] { return zentridUtil(); }));
    accounts.managedAccounts = std::make_shared<ManagedAccountsSlot>(*this);
    UserManager::installDefaultEnvironment(std::move(accounts));
}

std::shared_ptr<directory::Directory> AgentDeps::directory() {
    return slot(slots_->directory, [this] {
        // The directory tool is run through a runner of its own, kept as long as the directory.
        struct MachineDirectory {
            explicit MachineDirectory(Clock& clock)
                : runner(clock), directory({}, runner, directory::kDirectoryToolTimeout) {}
            process::SystemProcessRunner runner;
            directory::UserDatabaseDirectory directory;
        };
        auto machine = std::make_shared<MachineDirectory>(clock());
        return std::shared_ptr<directory::Directory>(machine, &machine->directory);
    });
}

}  // namespace corvane
