#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Corvane_Agent/core/CustomerDetailsSources.h"

// Tells from the system's record of installed profiles ("/var/log/profiledata.plist" under the
// root folder) whether the agent's MDM enrollment profile is installed and which server and
// account it names, and writes one setting into both the preferences and the settings plist.
//
// Thread-safety: no state beyond the record's path; both operations run on the caller's thread
// and may be called from any thread.
namespace corvane {

class EnrollmentProfileLookup : public EnrollmentProfileSource {
  public:
    // The process's instance; it reads the record at the root folder of each call.
    static EnrollmentProfileLookup& shared();

    // Reads `recordFile`; an empty path means the fixed record under the root folder.
    explicit EnrollmentProfileLookup(std::filesystem::path recordFile = {});

    // (server part, account ID) of the last "ServerURL" that the enrollment profile's payloads
    // name, split at "/service?id="; nothing when the record is missing, unreadable or shaped
    // otherwise, no such profile is installed, or the address has no "/service?id=".
    std::optional<EnrollmentProfileDetails> getEnrollmentProfileDetails() const override;

    // Stores `value` under `key` in the preferences and mirrors it into the settings plist.
    static void saveDataInPlist(const std::string& key, const std::string& value);

  private:
    std::filesystem::path recordFile() const;

    const std::filesystem::path recordFile_;
};

}  // namespace corvane
