#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// The machine's configuration profiles: the layer that stands for the system's profile tool. A
// profile (".mobileconfig": an XML or binary property list, or one wrapped in CMS SignedData) is
// kept as data in one root-owned record, "/var/log/profiledata.plist" under the root folder; its
// payloads are stored, never applied or run. The record is a dictionary whose "_computerlevel"
// holds one dictionary per profile:
//   "ProfileIdentifier", "ProfileDisplayName", "ProfileUUID", "ProfileOrganization",
//   "ProfileDescription" (texts; all but the identifier only when the profile has them),
//   "ProfileInstallDate" (text, "yyyy-MM-dd HH:mm:ss +0000", UTC) and
//   "ProfileItems": per payload "PayloadType", "PayloadIdentifier", "PayloadUUID",
//   "PayloadDisplayName" (those present) and "PayloadContent", a dictionary of the payload's
//   other keys.
// Other top-level keys of the record are kept as they are.
//
// Who may be trusted: a profile file comes from whoever handed it over (the server's enrollment
// page, root's command line). A signature is checked against the signed content only: the signer
// need not chain to a trusted root, but content that does not match its signature is refused.
// The record is trusted only when it is a regular file of the effective user (root) that group
// and others cannot write; otherwise every operation is refused and nothing is changed. It keeps
// payloads whole, secrets included, so it is root's alone (0600): a record that others can read
// is made so when it is next read.
//
// Thread-safety: any number of objects, threads and processes may use the same record. A change
// reads, edits and rewrites the record under an exclusive lock of its folder (flock), so changes
// made at the same time are all kept. Reads take no lock: the record is only ever replaced whole.
//
// Crash: a change is written to a fresh file in the same folder, synced, and renamed over the
// record, and the folder is synced: a killed process or a power loss leaves the old record or
// the new one, never a mix (a temporary file may stay behind).
namespace corvane::profiles {

// Errors of this layer: domain kErrorDomain, code a Failure.
inline constexpr const char* kErrorDomain = "CorvaneProfiles";
enum class Failure {
    notInstalled = 1,  // no profile with that identifier
    notAProfile = 2,   // unreadable, too large (alone or in the record), not a property list or no
                       // "PayloadIdentifier"
    badSignature = 3,  // signed data whose content does not match its signature
    unsafeRecord = 4,  // the record is a link, not a regular file, damaged, or not root's alone
    io = 5,
};

// One installed profile as the record holds it; an empty text is an attribute the profile lacks.
struct InstalledProfile {
    std::string identifier;
    std::string displayName;
    std::string uuid;
    std::string organization;
    std::string description;
    std::string installDate;  // "yyyy-MM-dd HH:mm:ss +0000"

    bool operator==(const InstalledProfile&) const = default;
};

class ProfileStore {
  public:
    // The record at `record` as it is on disk; an empty path is the fixed record under the root
    // folder of each call. Install dates are read from `clock`, which must outlive the store.
    explicit ProfileStore(std::filesystem::path record = {}, const Clock& clock = Clock::system());

    // Installs the profile file, replacing (in its place in the list) an installed profile with
    // the same identifier.
    Result<InstalledProfile> install(const std::filesystem::path& profileFile);
    // Removes the profile; notInstalled, naming it, when there is none.
    Result<std::monostate> remove(std::string_view identifier);
    // The installed profiles in the record's order; none when there is no record.
    Result<std::vector<InstalledProfile>> list() const;

    // The system tool's two listings, numbered from 1 in the record's order, each ending in the
    // count line ("There are N configuration profiles installed", or "There are no configuration
    // profiles installed"). Line breaks inside a value are written as spaces, so no value can
    // make a line of its own.
    // "-C": "_computerlevel[N] attribute: profileIdentifier: ID" per profile.
    Result<std::string> computerLevelListing() const;
    // "show -all": per profile "_computerlevel[N] attribute: " + "name", "profileIdentifier",
    // "installationDate", "organization", "description", "profileUUID" (those present).
    Result<std::string> showAllListing() const;

    std::filesystem::path recordPath() const;

  private:
    const std::filesystem::path record_;
    const Clock& clock_;
};

}  // namespace corvane::profiles
