#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/apps/AppStoreCertificate.h"

// The App Store tab's client identity as its tests have it: the stored device "__D1" and customer
// "C1", and identities the test hands over.
namespace corvane::testing {

// An identity issued for the stored device and customer, as the list gives it.
inline keychain::Identity appStoreTabIdentity(const std::string& file) {
    using namespace std::chrono_literals;
    keychain::Identity identity;
    identity.fileName = file;
    identity.subjectSummary = apps::AppStoreCertificate::kSubjectSummary;
    identity.expires = ManualClock::defaultStart() + 900h;
    identity.extensions = {{apps::AppStoreCertificate::kOwnerExtensionOid, "__D1:C1"}};
    return identity;
}

// The certificate over `identities`; it sends no renewal.
inline std::shared_ptr<apps::AppStoreCertificate> appStoreTabCertificate(
    Clock& clock, std::function<keychain::IdentitySearch()> identities) {
    apps::AppStoreCertificateEnvironment environment;
    environment.identities = std::move(identities);
    environment.customerId = [] { return "C1"; };
    environment.deviceId = [] { return "__D1"; };
    environment.clock = &clock;
    return std::make_shared<apps::AppStoreCertificate>(std::move(environment));
}

}  // namespace corvane::testing
