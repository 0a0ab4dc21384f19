#pragma once

#include <memory>
#include <string>

// Applies the agent settings an administrator sets from the server: the uninstaller password,
// whether the status icon is hidden, and the unattended remote-support option. Callers: the
// "MacOS Vorn Settings" job and the managed configuration (which passes blank job IDs and so gets
// no acknowledgement).
//
// The uninstaller password is never kept in the clear: "Password" holds the salted hash text of
// uninstaller_password, since the preferences are readable by the user it guards.
//
// Stateless; runs on the caller's thread; "updateStatusIcon" observers without a queue run there.
namespace corvane {

class StaticJobAcknowledger;
class NotificationCenter;
class RemoteServiceJobs;
class UserDefaults;

class VornSettingsHandler {
  public:
    VornSettingsHandler(UserDefaults& defaults, NotificationCenter& notifications,
                        StaticJobAcknowledger& acks,
                        std::shared_ptr<RemoteServiceJobs> remoteService);

    // Preferences first, then "updateStatusIcon", then the acknowledgement (only when rowId and
    // jobId are not blank), then the remote-support option. A stored job's row is removed after
    // its acknowledgement so the job queue moves on at once.
    void macOSVornSettings(bool isPasswordEnabled, const std::string& password,
                           bool isVornTaskBarEnabled, const std::string& unAttendedRemoteSupport,
                           const std::string& jobId, const std::string& rowId);

  private:
    UserDefaults& defaults_;
    NotificationCenter& notifications_;
    StaticJobAcknowledger& acks_;
    const std::shared_ptr<RemoteServiceJobs> remoteService_;
};

}  // namespace corvane
