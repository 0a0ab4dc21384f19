#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {

ServiceAccountPasswordStore::ServiceAccountPasswordStore(
    std::function<std::shared_ptr<ServiceAccountService>()> serviceAccount)
    : serviceAccount_(std::move(serviceAccount)) {}

std::shared_ptr<ServiceAccountPasswordStore> ServiceAccountPasswordStore::shared() {
    static const auto store = std::make_shared<ServiceAccountPasswordStore>();
    return store;
}

std::optional<std::string> ServiceAccountPasswordStore::cachedPassword() const {
    std::lock_guard lock(mutex_);
    return password_;
}

void ServiceAccountPasswordStore::setCachedPassword(std::optional<std::string> password) {
    std::lock_guard lock(mutex_);
    password_ = std::move(password);
}

void ServiceAccountPasswordStore::getServiceAccountPassword(PasswordCompletion completion) {
    const auto service = serviceAccount_ ? serviceAccount_() : ServiceAccountService::shared();
    service->getServiceAccountPasswordIfReady(
        [self = shared_from_this(), completion = std::move(completion)](
            bool ready, std::optional<std::string> password) {
            if (!ready || !password) {
                LOG_INFO("Service account password not found");
                password.reset();
            }
            self->setCachedPassword(password);
            completion(std::move(password));
        });
}

void ServiceAccountPasswordStore::getServiceAccountState(
    std::function<void(const std::optional<std::string>&)> completion) {
    getServiceAccountPassword([completion = std::move(completion)](
                                  std::optional<std::string> password) { completion(password); });
}

void ServiceAccountPasswordStore::setServiceAccountPassword(
    const std::optional<std::string>& password) {
    setCachedPassword(password && !password->empty() ? password : std::nullopt);
}

}  // namespace corvane
