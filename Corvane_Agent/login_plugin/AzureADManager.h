#pragma once

#include <functional>
#include <map>
#include <string>

// The Mac's Azure AD registration values, which something outside the agent keeps in the agent's
// preferences: read and deciphered for the device-information report, removed at unenrollment.
// Nothing is remembered between calls.
//
// Thread-safety: every member may be called from any thread.
namespace corvane::login {

class AzureADManager {
  public:
    using Details = std::map<std::string, std::string>;

    // "AADDeviceId", "AADTenantId" and "AADUserName" for each of the three stored values that is
    // Base64 text of the stored-data cipher; the completion runs once, later, on the global queue
    // (the device-information report waits for it, so never on the main queue, which a stopped
    // display holds). The values are read and deciphered on the caller's thread.
    static void getAADDetails(std::function<void(Details)> completion);
    // Removes each of the six keys that holds a text, then writes the preferences.
    static void clearAADConfiguration();
    // The status view's registration row: it stays hidden, whatever is stored.
    static void getAADDeviceID(int enrollmentState, std::function<void(bool)> completion);
};

}  // namespace corvane::login
