#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane_Agent/accounts/IdentityProviderServices.h"
#include "Corvane_Agent/jobs/JobHandlers.h"

// The service account's password as last read, kept in memory only, for the directory writes and
// token grants that authenticate with the service account. Reads go to the service account's
// stored state and password, and only a secure-token holder's password is kept.
//
// Thread-safety: any member from any thread; the cache is guarded by a mutex. Completions run on
// the thread of the keychain reply.
namespace corvane {

class ServiceAccountService;

// Make it with std::make_shared: reads keep it alive until they complete.
class ServiceAccountPasswordStore
    : public ServiceAccountPasswordCache,
      public GlimtDataJobs,
      public std::enable_shared_from_this<ServiceAccountPasswordStore> {
  public:
    // Where the stored state and password are read (none: the shared service account, asked at
    // each read).
    explicit ServiceAccountPasswordStore(
        std::function<std::shared_ptr<ServiceAccountService>()> serviceAccount = {});
    // The agent's one cache.
    static std::shared_ptr<ServiceAccountPasswordStore> shared();

    std::optional<std::string> cachedPassword() const override;
    void setCachedPassword(std::optional<std::string> password) override;
    // Logs "Service account password not found" when there is none to keep.
    void getServiceAccountPassword(PasswordCompletion completion) override;

    // The job engine's view of the same cache.
    void getServiceAccountState(
        std::function<void(const std::optional<std::string>&)> completion) override;
    void setServiceAccountPassword(const std::optional<std::string>& password) override;

  private:
    const std::function<std::shared_ptr<ServiceAccountService>()> serviceAccount_;
    mutable std::mutex mutex_;
    std::optional<std::string> password_;  // guarded by mutex_
};

}  // namespace corvane
