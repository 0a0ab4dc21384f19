#include "Corvane_Agent/jobs/VornSettingsHandler.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UninstallerPassword.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/JobServiceDetail.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"

namespace corvane {

using jobs::detail::isBlank;

namespace {

constexpr const char* kEnablePasswordKey = "EnableUninstallerPassword";
constexpr const char* kPasswordKey = "Password";
constexpr const char* kHideIconKey = "EnableHideIcon";
constexpr const char* kDenyByAdminKey = "DenyByAdmin";
constexpr const char* kUpdateStatusIcon = "updateStatusIcon";

}  // namespace

VornSettingsHandler::VornSettingsHandler(UserDefaults& defaults, NotificationCenter& notifications,
                                         StaticJobAcknowledger& acks,
                                         std::shared_ptr<RemoteServiceJobs> remoteService)
    : defaults_(defaults),
      notifications_(notifications),
      acks_(acks),
      remoteService_(std::move(remoteService)) {}

void VornSettingsHandler::macOSVornSettings(bool isPasswordEnabled, const std::string& password,
                                            bool isVornTaskBarEnabled,
                                            const std::string& unAttendedRemoteSupport,
                                            const std::string& jobId, const std::string& rowId) {
    LOG_INFO("macOSVornSettings function called ");

    defaults_.set(kEnablePasswordKey, PlistValue(isPasswordEnabled));
    if (isPasswordEnabled && !isBlank(password)) {
        if (auto hash = uninstaller_password::hashText(password)) {
            defaults_.set(kPasswordKey, PlistValue(std::move(*hash)));
        } else {
            // An old hash must not keep guarding the uninstaller with a password the
            // administrator has replaced.
            LOG_ERROR("Uninstaller password could not be hashed; the stored one is removed");
            defaults_.remove(kPasswordKey);
        }
    } else {
        defaults_.remove(kPasswordKey);
    }
    defaults_.set(kHideIconKey, PlistValue(isVornTaskBarEnabled));

    notifications_.post(kUpdateStatusIcon);

    if (!isBlank(rowId) && !isBlank(jobId)) {
        LOG_INFO("sending macOSVornSettings Ack ..");
        acks_.sendCompeteAckToDeviceService(rowId, jobId, true, std::nullopt, {});
        // Acknowledged already: the row would otherwise hold the job queue until the job
        // time-out and then be acknowledged a second time, as failed.
        acks_.removeJobRow(rowId, jobId);
    }

    int option = 0;
    if (!isBlank(unAttendedRemoteSupport)) {
        if (unAttendedRemoteSupport == "deny") {
            defaults_.set(kDenyByAdminKey, PlistValue(true));
            option = 1;
        } else if (unAttendedRemoteSupport == "prompt") {
            option = 2;
        } else if (unAttendedRemoteSupport == "Allow Silently") {
            option = 3;
        }
    }
    if (remoteService_) {
        remoteService_->setRemoteSupportOption(option);
    }
}

}  // namespace corvane
