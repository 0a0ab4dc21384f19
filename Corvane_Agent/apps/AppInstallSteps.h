#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/core/TransferJobPassedDict.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"

// The core steps that the application jobs are built from: keeping the Mac awake, downloading and
// installing a disk image or package, removing an application, and the job acknowledgements.
// Tests replace them with fakes; the agent uses the shared Utility.
//
// Thread-safety: every member may be called from any thread; completions run on the thread that
// delivers the result (an HTTP worker or a helper reply thread).
namespace corvane {
class Utility;
}  // namespace corvane

namespace corvane::apps {

class AppInstallSteps {
  public:
    // No message is success; a message is the failure text.
    using MessageCompletion = std::function<void(std::optional<std::string> message)>;

    virtual ~AppInstallSteps() = default;
    // The jobs that keep the Mac awake, shared with the push-driven transfers.
    virtual TransferJobPassedDict& transfers() = 0;
    // Enters `rowId` into transfers() and starts one more keep-awake.
    virtual void caffineateApp(const std::string& rowId) = 0;
    // Ends the keep-awake; the outcome is only logged.
    virtual void removeAppCaffeination() = 0;
    virtual void downloadDMGFileFromServer(const std::string& url, const std::string& appName,
                                           MessageCompletion completion) = 0;
    // `context` as core's package download takes it ("jobId", "rowId", "appGuid", "ackMsgType",
    // "jobKind", "jobAckTo"). The agent's own update (Utility::isAgentUpdatePackage) is answered
    // by this step; the completion then only reports.
    virtual void downloadPKGFileFromServer(const std::string& url, const std::string& appName,
                                           const std::map<std::string, std::string>& context,
                                           MessageCompletion completion) = 0;
    virtual void uninstallAppUsingHelperTool(const std::string& appName,
                                             const std::string& bundleId,
                                             MessageCompletion completion) = 0;
    // None until the wiring has set the acknowledgements.
    virtual std::shared_ptr<JobAcknowledger> jobAcks() = 0;
};

// The steps of a Utility (the shared one in the agent), which must outlive this object.
std::shared_ptr<AppInstallSteps> makeUtilityInstallSteps(Utility& utility);

}  // namespace corvane::apps
