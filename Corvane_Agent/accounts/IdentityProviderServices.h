#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the identity-provider account work needs of the login plug-in's side: the cached
// service-account password, the plug-in's stored profile, the restart countdown of the conditional
// access and the login-window visibility of an account. The owners of these guard their own state;
// each member may be called from any thread unless it says otherwise.
namespace corvane {

// The action of a user job that led to a mark change; the raw texts equal the names.
enum class UserAction { None, EnableUser, DeleteUser, DisableUser, AllowedUsers };
// Exactly one of the five texts (case-sensitive); none for any other.
std::optional<UserAction> userActionFromText(std::string_view text);

class ServiceAccountPasswordCache {
  public:
    using PasswordCompletion = std::function<void(std::optional<std::string>)>;
    virtual ~ServiceAccountPasswordCache() = default;
    // The password as last read; "" counts as a value.
    virtual std::optional<std::string> cachedPassword() const = 0;
    virtual void setCachedPassword(std::optional<std::string> password) = 0;
    // Reads the stored password when the service account holds a secure token; keeps what it
    // finds (clears the cache when nothing) and hands it on, on the thread of the keychain reply.
    virtual void getServiceAccountPassword(PasswordCompletion completion) = 0;
};

class LoginPluginProfileStore {
  public:
    virtual ~LoginPluginProfileStore() = default;
    // Reloads the stored profile (a new empty one when none is stored), sets its clearIDPRecord
    // flag and saves it, so the plug-in clears the identity-provider accounts itself.
    virtual void saveClearIDPRecord() = 0;
    // Replaces the profile's users list; runs to its end on the caller's thread. No text when the
    // stored profile holds the list, else why it could not be saved.
    virtual std::optional<std::string> updateUsersLists(
        const std::vector<std::string>& allowedUsers) = 0;
};

class RestartCountdown {
  public:
    virtual ~RestartCountdown() = default;
    // A forced restart for the logged-in account is pending.
    virtual bool userSessionTerminated() const = 0;
    virtual void setUserSessionTerminated(bool terminated) = 0;
    // The tail of every restart warning.
    virtual std::string commonMessage() const = 0;
    // Asynchronously on the main run loop: shows the warning (the seconds left go after the first
    // part) and starts the countdown that ends in a restart.
    virtual void postWarningOnMainQueue(std::vector<std::string> parts) = 0;
    // Invalidates and drops the running countdown, if any. Any thread.
    virtual void invalidateTimer() = 0;
};

class LoginWindowVisibility {
  public:
    virtual ~LoginWindowVisibility() = default;
    // Hides or shows the account at the login window; none on success, else the error text.
    virtual void handleUserVisibility(
        const std::string& shortName, bool hide,
        std::function<void(std::optional<std::string>)> completion) = 0;
};

// Any member left unset is treated as absent: no password cached or found, no profile written, no
// countdown, no visibility change (each logged where it is needed).
struct IdentityProviderServices {
    std::shared_ptr<ServiceAccountPasswordCache> passwords;
    std::shared_ptr<LoginPluginProfileStore> profile;
    std::shared_ptr<RestartCountdown> countdown;
    std::shared_ptr<LoginWindowVisibility> visibility;
};

}  // namespace corvane
