#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/apps/AppStoreNeighbours.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/keychain/IdentityList.h"

// The app store's client identity: the identity "CorvaneAppStoreCertificate" issued for this
// device and customer, a credential made from it for the store page's client-certificate request,
// and once a day a renewal request when it expires within 30 days.
//
// Thread-safety: every member may be called from any thread (the main loop's certificate requests
// and the daily trigger's thread). One mutex guards the cached credential; searches and the
// request run outside it.
namespace corvane::apps {

// The credential: the identity it was made from, kept only while the process runs.
using AppStoreCredential = std::shared_ptr<const keychain::Identity>;

struct AppStoreCertificateEnvironment {
    std::function<keychain::IdentitySearch()> identities;
    std::function<std::string()> customerId;  // "" when none is stored
    std::function<std::string()> deviceId;    // "" when none is stored
    Clock* clock = nullptr;
    // Posts a device-service request; the completion runs once with the reply or the failure.
    std::function<void(const std::string& xmlBody, std::function<void(Result<std::string>)>)>
        postDeviceService;
};

class AppStoreCertificate : public AppStoreIdentitySource {
  public:
    static constexpr const char* kSubjectSummary = "CorvaneAppStoreCertificate";
    static constexpr const char* kOwnerExtensionOid = "1.3.6.1.5.5.7.3";
    static constexpr double kRenewalDays = 30.0;

    explicit AppStoreCertificate(AppStoreCertificateEnvironment environment)
        : environment_(std::move(environment)) {}

    // A new search: on success the new credential, which is also cached; otherwise none, and the
    // cache keeps what it had.
    AppStoreCredential initalize();
    AppStoreCredential cachedCredential() const;

    // Every identity of the store, in file-name order (the certificate is part of each).
    std::vector<keychain::Identity> getAllCertificateFromKeychain() const;
    // The identity issued for the stored device and customer; of several, the latest expiry.
    std::optional<keychain::Identity> extractMatchingCertificateDetail(
        const std::vector<keychain::Identity>& certIdentity) const;
    // The owner text read as it stands: the device part keeps its leading "__".
    static std::pair<std::optional<std::string>, std::optional<std::string>> getCertificateOwnerIds(
        const keychain::Identity& certificate);
    // The latest expiry wins; on equal dates the earlier in the list stays.
    static std::optional<keychain::Identity> getLatestExpiringCertificate(
        const std::vector<keychain::Identity>& certificates);

    void dailyTriggerHandleForCertificateExpiry();
    bool isCertificateExpiringInLessThan30Days() const;
    bool isDaysRemainingLessThan30(Clock::TimePoint expiry) const;
    void sendCertificateRenewalRequest();

    void searchIdentity() override { initalize(); }
    void dailyStep() override { dailyTriggerHandleForCertificateExpiry(); }

  private:
    const AppStoreCertificateEnvironment environment_;
    mutable std::mutex mutex_;
    AppStoreCredential cachedCredential_;  // guarded by mutex_
};

}  // namespace corvane::apps
