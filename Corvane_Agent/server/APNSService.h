#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvane_Agent/core/TransferJobPassedDict.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/server/PushNeighbours.h"
#include "platform/notify/NotificationCenter.h"

// Turns one push notification into the actions of its type: a job fetch, remote support, agent
// settings, a local user, run-script tags, a disk-image installation, an install notice, a log
// upload or a script download. Everything it reads lies in the user info's "aps" dictionary;
// "PushType" picks one of eleven types, compared exactly. Settings go to the agent's own
// preferences (UserDefaults::standard()); an uninstaller password is kept only as its hash
// (uninstaller_password).
//
// Trust: a push comes from the server through the platform's push service; its values are taken
// as they stand and checked where they reach something that matters: a user name derived from
// the push must be a safe account name, and the services that download or install check the
// names they write (one path component).
//
// Thread-safety: onApnsReceived runs on the main thread and returns when every direct call of
// its branch has returned; the long-poll switch waits there for its queues. Completions of the
// job fetch, the user creation and the disk-image transfer run on their services' threads, so the
// service and its neighbours must outlive the transfers it starts. It keeps no state of its own;
// the transfer set guards itself.
namespace corvane {

class APNSService {
  public:
    struct Neighbours {
        NextJobSource& jobs;
        JobAcknowledger& acknowledgements;
        RemoteSupportHandler& remoteSupport;
        DeviceReports& reports;
        LocalAccounts& accounts;
        LogCollector& logs;
        PushUtility& utility;
        TransferJobPassedDict& transfers;
        LongPollSwitch& longPoll;
    };

    static constexpr const char* kUpdateStatusIconNotification = "updateStatusIcon";

    explicit APNSService(Neighbours neighbours,
                         NotificationCenter& notificationCenter = NotificationCenter::shared());

    // The agent's instance, as set by setShared(); the process ends with a message when none was
    // set.
    static APNSService& shared();
    static void setShared(std::shared_ptr<APNSService> service);

    // One push: the user info as a JSON object (texts as strings, Booleans as booleans or the
    // numbers 0 and 1). Main thread only.
    void onApnsReceived(const nlohmann::json& userInfo);

    // The end of a disk-image transfer that a push started: no message on success.
    void markTransferJobDone(const std::optional<std::string>& message, const std::string& rowId,
                             const std::string& jobId);

    // The account name a full name gives: its letters, digits, ".", "_" and "-", in order.
    static std::string userNameFromFullName(const std::string& fullName);
    // Whether a derived account name may reach the account scripts: not empty, not "." or "..",
    // not starting with "-" or ".".
    static bool isAcceptableUserName(const std::string& userName);

  private:
    void getNextJob();
    void remoteSupport(const nlohmann::json& aps);
    void remoteDownload(const nlohmann::json& aps);
    void batteryInfo();
    void vornSettings(const nlohmann::json& aps);
    void userCreation(const nlohmann::json& aps);
    void runScript(const nlohmann::json& aps);
    void dmgInstallation(const nlohmann::json& aps);
    void notifyInstallApp(const nlohmann::json& aps);
    void createLogZip(const nlohmann::json& aps);
    void multiLineRunScript(const nlohmann::json& aps);

    void acknowledge(const std::string& rowId, const std::string& jobId, bool success,
                     const std::optional<std::string>& message);

    Neighbours neighbours_;
    NotificationCenter& notificationCenter_;
};

}  // namespace corvane
