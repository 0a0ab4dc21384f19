#pragma once

#include <optional>
#include <string>

// Whether this start runs a newer build than any start before it. The remembered version (a text
// in the preferences under the caller's key, mirrored into the settings plist) only moves forward:
// an older build started after a newer one leaves the newer one remembered.
//
// No state of its own; call it from one thread at a time (the start-up path).
namespace corvane {

class AgentVersionManager {
  public:
    // True on the first start and whenever `runningVersion` is numerically greater than the
    // remembered one; the running version is then remembered. `runningVersion` defaults to the
    // build's version; an empty one counts as "0.0.0".
    static bool isAgentUpdated(const std::string& key,
                               std::optional<std::string> runningVersion = std::nullopt);

    // Compares dotted versions run by run of digits as numbers ("5.2.10" > "5.2.9"); other
    // characters compare as text. Negative, zero or positive.
    static int compareVersions(const std::string& left, const std::string& right);
};

}  // namespace corvane
