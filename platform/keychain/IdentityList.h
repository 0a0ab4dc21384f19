#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The identities (a certificate with its private key) that stand for the System keychain's: one
// PEM file per identity, certificate and unencrypted private key, in one folder that something
// outside the agent fills. Read in the agent's own process; nothing here writes. It shares nothing
// with KeychainFile, which stays the helper tool's.
namespace corvane::keychain {

// Resolved under the root folder.
inline constexpr const char* kIdentitiesFolderPath = "/Library/Keychains/Identities";

// The status of a search that found nothing.
inline constexpr int kStatusItemNotFound = -25300;

struct Identity {
    std::string fileName;
    // The subject's common name; empty when it has none.
    std::string subjectSummary;
    // notAfter; none when it cannot be read.
    std::optional<std::chrono::system_clock::time_point> expires;
    // Each extension in the certificate's order: its OID in dotted form and its content octets.
    std::vector<std::pair<std::string, std::string>> extensions;
    std::string certificatePem;
    std::string privateKeyPem;
};

// status 0 with at least one identity; kStatusItemNotFound when the folder is missing or holds
// none; otherwise the errno of the failed folder read, with no identities.
struct IdentitySearch {
    int status = 0;
    std::vector<Identity> identities;
};

// Every identity of `folder`, in file-name order. A file that is not a regular file, cannot be
// read, is too large, or does not hold a certificate with the private key that belongs to it is
// left out.
//
// Thread-safety: any thread; it only reads.
IdentitySearch copyAllIdentities(const std::filesystem::path& folder);

}  // namespace corvane::keychain
