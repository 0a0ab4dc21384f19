#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/login_plugin/AuthorizationDBManager.h"
#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "shared/HelperProxy.h"

// Turns the login-window plug-in on or off by running its install script as root through the
// helper tool, checks the result with the same script, repairs a failed set-up by resetting the
// login window's rights and trying again, and after three attempts resets the rights and deletes
// the plug-in's bundle.
//
// Nothing waits for these operations: each returns at once, every later step runs on the reply
// thread of the helper call before it, and the outcome reaches only the log and the two set-up
// fields of GlimtData (whose mutex makes the in-progress test and set one step). Every helper
// call has a time-out: an unanswered one fails like any failed call and never leaves the
// in-progress flag set.
//
// The install script and the plug-in lie outside the agent. The chain relies only on "-i" and
// "-re" installing and removing, "-c i" printing "Plugin missing" while the plug-in is not
// installed and "-c re" printing "Removal looks good" once it is removed (case-sensitive).
namespace corvane::login {

// Fixed path, resolved under the root folder.
inline constexpr const char* kOSLoginScriptPath =
    "/Applications/Corvane Agent.app/Contents/Glimt/glimt_login.sh";

class OSLoginSetup : public std::enable_shared_from_this<OSLoginSetup> {
  public:
    struct Collaborators {
        // Asked at each call, so a replaced source is followed.
        std::function<HelperProxySource&()> helper;
        std::shared_ptr<GlimtData> glimtData;
        std::shared_ptr<AuthorizationDBManager> rights;
        // Hides the identity-provider users at the login window; runs on the caller's thread.
        std::function<void()> hideIDPUserRecords;
        // Runs a block on the main queue later.
        std::function<void(std::function<void()>)> postToMain;
        std::string scriptPath;  // the install script, absolute
        std::string bundlePath;  // the plug-in's bundle, absolute
    };

    // Make it with std::make_shared.
    explicit OSLoginSetup(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // Callers outside the chain pass 0.
    void setupOSConfiguration(bool enable, int retryCount);
    void checkForOSloginSetup(bool enabled, int retryCount);
    void removePlugin(int retryCount, bool needToRetry);
    void handleOSLoginSetupError(bool enabled, const std::string& resultStr, int retryCount);

  private:
    // Sends `arguments` through a new proxy; false (nothing sent) when there is none, with
    // `errorLine` + the error's description logged.
    bool send(std::vector<std::string> arguments, const std::string& errorLine,
              std::function<void(HelperScriptReply)> then);
    void postLine(std::string line);

    const Collaborators c_;
};

}  // namespace corvane::login
