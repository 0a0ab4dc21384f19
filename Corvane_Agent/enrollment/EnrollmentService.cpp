#include "Corvane_Agent/enrollment/EnrollmentService.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "Corvane_Agent/core/BrandingManager.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollmentLimits.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/base/SharedInstance.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/paths/Paths.h"
#include "platform/url/Url.h"

namespace corvane {

namespace {

constexpr std::string_view kReasonIdentifiersMissing =
    "Customer ID / server path / vendorId missing";
constexpr std::string_view kReasonInvalidURL = "Invalid enrollment URL";
constexpr std::string_view kReasonProfileMissing = "MDM profile missing or removed";
constexpr std::string_view kNotEnrolledLine = "Utility enrolledStatus retruned notenrolled (0)";
constexpr std::string_view kFilesFolder = "/Library/Application Support/CorvaneVornMac/Files";
constexpr std::string_view kDeregistrationConfirmed = "<Result>True</Result>";

// Never destroyed: a thread still running at exit may ask for the instance.
SharedInstance<EnrollmentService>& sharedEnrollmentService() {
    static auto* holder = new SharedInstance<EnrollmentService>("EnrollmentService::shared()");
    return *holder;
}

// An interval as a decimal number the way the log has always shown it: "30.0", "45.5".
std::string intervalText(double seconds) {
    std::array<char, 64> buffer{};
    if (seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) {
        std::snprintf(buffer.data(), buffer.size(), "%.1f", seconds);
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%g", seconds);
    }
    return buffer.data();
}

}  // namespace

std::shared_ptr<EnrollmentService> EnrollmentService::create(Collaborators collaborators) {
    auto service =
        std::shared_ptr<EnrollmentService>(new EnrollmentService(std::move(collaborators)));
    service->startProfileTimer();
    service->startServerTimer();
    return service;
}

EnrollmentService& EnrollmentService::shared() {
    return *sharedEnrollmentService().get();
}

void EnrollmentService::setShared(std::shared_ptr<EnrollmentService> service) {
    sharedEnrollmentService().set(std::move(service));
}

void EnrollmentService::releaseShared(const EnrollmentService* service) {
    sharedEnrollmentService().release(service);
}

EnrollmentService::EnrollmentService(Collaborators collaborators)
    : c_(std::move(collaborators)),
      queue_(c_.queue ? c_.queue : DispatchQueue::serial("agent.enrollment")) {
    if (!c_.clock) {
        c_.clock = &Clock::system();
    }
    if (!c_.notifications) {
        c_.notifications = &NotificationCenter::shared();
    }
    if (!c_.session) {
        c_.session = http::Session::shared();
    }
    if (!c_.profiles) {
        c_.profiles = std::make_shared<profiles::ProfileStore>();
    }
    if (!c_.profileInstalled) {
        c_.profileInstalled = [store = c_.profiles] {
            return isEnrollmentProfileInstalled(*store);
        };
    }
    if (!c_.serialNumber) {
        c_.serialNumber = std::make_shared<DmiSerialNumber>();
    }
    if (!c_.post) {
        c_.post = [](const std::string& endpoint, const std::string& body,
                     const std::string& sourceFunction,
                     std::function<void(Result<std::string>)> completion) {
            MDMService::shared().post(endpoint, body, sourceFunction, std::move(completion));
        };
    }
    if (!c_.helper) {
        c_.helper = &HelperRemote::shared();
    }
}

EnrollmentService::~EnrollmentService() {
    std::lock_guard lock(timerMutex_);
    stopTimerLocked(profileTimer_);
    stopTimerLocked(serverTimer_);
}

std::string EnrollmentService::groupNameString() const {
    std::lock_guard lock(mutex_);
    return groupNameString_;
}

void EnrollmentService::setGroupNameString(std::string name) {
    std::lock_guard lock(mutex_);
    groupNameString_ = std::move(name);
}

std::string EnrollmentService::deviceNameString() const {
    std::lock_guard lock(mutex_);
    return deviceNameString_;
}

void EnrollmentService::setDeviceNameString(std::string name) {
    std::lock_guard lock(mutex_);
    deviceNameString_ = std::move(name);
}

std::optional<int> EnrollmentService::enrollmentType() const {
    std::lock_guard lock(mutex_);
    return enrollmentType_;
}

void EnrollmentService::setEnrollmentType(std::optional<int> type) {
    std::lock_guard lock(mutex_);
    enrollmentType_ = type;
}

// Timers

std::shared_ptr<DispatchTimer> EnrollmentService::startTimer(bool profile) {
    const std::string key = profile ? "PROFILE_CHECK_INTERVAL" : "SERVER_CHECK_INTERVAL";
    const auto fallback = profile ? enrollment_limits::kDefaultProfileCheckInterval
                                  : enrollment_limits::kDefaultServerCheckInterval;
    double seconds = static_cast<double>(fallback.count());
    if (const auto stored = UserDefaultsUtil::getFloat(key, std::nullopt)) {
        seconds = *stored;
    }
    // A repeating timer cannot run with no interval; such a setting keeps the default.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        seconds = static_cast<double>(fallback.count());
    }
    LOG_INFO(std::string(profile ? "Scheduled profile check timmer started. Interval: "
                                 : "Schedule server check timmer started. Interval: ") +
             intervalText(seconds));
    const auto interval =
        std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
    const auto weak = serviceWeak(*this);
    return DispatchTimer::repeating(*c_.clock, *queue_, interval, false, [weak, profile] {
        if (const auto self = weak.lock()) {
            if (profile) {
                self->handleProfileTrigger();
            } else {
                self->serverTick();
            }
        }
    });
}

void EnrollmentService::startTimerLocked(std::shared_ptr<DispatchTimer>& timer, bool profile) {
    if (timer) {
        LOG_ERROR(profile ? "Profile timer ignoring as already schedule"
                          : "Server timer ignoring as already schedule");
        return;
    }
    timer = startTimer(profile);
}

void EnrollmentService::stopTimerLocked(std::shared_ptr<DispatchTimer>& timer) {
    if (timer) {
        timer->cancel();
        timer.reset();
    }
}

void EnrollmentService::startProfileTimer() {
    std::lock_guard lock(timerMutex_);
    startTimerLocked(profileTimer_, true);
}

void EnrollmentService::startServerTimer() {
    std::lock_guard lock(timerMutex_);
    startTimerLocked(serverTimer_, false);
}

void EnrollmentService::restartProfileTimer() {
    std::lock_guard lock(timerMutex_);
    stopTimerLocked(profileTimer_);
    startTimerLocked(profileTimer_, true);
}

void EnrollmentService::restartServerTimer() {
    std::lock_guard lock(timerMutex_);
    stopTimerLocked(serverTimer_);
    startTimerLocked(serverTimer_, false);
}

void EnrollmentService::stopTimers() {
    std::lock_guard lock(timerMutex_);
    stopTimerLocked(profileTimer_);
    stopTimerLocked(serverTimer_);
}

void EnrollmentService::serverTick() {
    if (isEnrolled() == kEnrolled) {
        enrolledStatus(true);
    }
}

void EnrollmentService::handleProfileTrigger() {
    if (isEnrolled() != kEnrolled) {
        return;
    }
    checkMDMProfile([weak = serviceWeak(*this)](bool found) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (found) {
            self->isMDMProfileFlag_.store(true);
            return;
        }
        if (self->isMDMProfileFlag_.exchange(false)) {
            LOG_WARN("Profile not found. Going to server to check enrollment status");
            if (self->isEnrolled() == kEnrolled) {
                self->enrolledStatus(true);
            }
        }
    });
}

// Profile check

void EnrollmentService::checkMDMProfile(std::function<void(bool found)> completion) {
    DispatchQueue::global().async([check = c_.profileInstalled, queue = queue_,
                                   completion = std::move(completion)]() mutable {
        const bool found = check();
        queue->async([found, completion = std::move(completion)] { completion(found); });
    });
}

// Status check

void EnrollmentService::finishEarly(const std::string& reason, const StatusCompletion& completion) {
    doAfterUnenrollment(reason);
    LOG_ERROR(std::string(kNotEnrolledLine));
    if (completion) {
        completion(false);
    }
}

void EnrollmentService::enrolledStatus(bool saveDeviceId, StatusCompletion completion) {
    const std::string customerID = Utility::getValue(EncryptedSettingKey::custemerID);
    const std::string serverPath = Utility::getValue(EncryptedSettingKey::serverPath);
    const std::string vendorID = Utility::getValue(EncryptedSettingKey::vendorID);
    if (customerID.empty() || serverPath.empty() || vendorID.empty()) {
        finishEarly(std::string(kReasonIdentifiersMissing), completion);
        return;
    }

    std::string address =
        serverPath + "/isenrolled?id=" + Url::percentEncodedForQueryValue(customerID);
    const std::string deviceID =
        enrollmentType() == 0 ? Utility::getValue(EncryptedSettingKey::deviceId) : std::string();
    if (!deviceID.empty()) {
        address += "&d=" + Url::percentEncodedForQueryValue(deviceID);
    } else {
        address += "&v=" + Url::percentEncodedForQueryValue(vendorID);
    }
    address += "&a=validate";

    const auto url = Url::parse(address);
    if (!url || !http::isAbsoluteHttpUrl(address)) {
        finishEarly(std::string(kReasonInvalidURL), completion);
        return;
    }

    checkEnrollmentAPI(
        *url, [self = shared_from_this(), saveDeviceId, completion](Result<nlohmann::json> reply) {
            if (reply) {
                self->handleSuccessResult(reply.value(), saveDeviceId, completion);
            } else {
                self->handleFailureResult(reply.error(), completion);
            }
        });
}

void EnrollmentService::checkEnrollmentAPI(const Url& url,
                                           std::function<void(Result<nlohmann::json>)> completion) {
    http::Request request;
    request.method = "GET";
    request.url = url.absoluteString();
    c_.session->dataTask(
        std::move(request), [completion = std::move(completion)](http::DataResult result) {
            // A reply that is not 2xx arrives with an error too: whatever its body says, the server
            // did not answer the question.
            if (result.error) {
                LOG_INFO("error=" + result.error->description);
                completion(*result.error);
                return;
            }
            if (!result.data) {
                completion(Error{"UnknownError", -1, "Unknown error occurred"});
                return;
            }
            auto parsed = json_reader::parseOrDiscarded(*result.data);
            if (parsed.is_discarded()) {
                Error error{"NSCocoaErrorDomain", 3840,
                            "The data couldn't be read because it isn't in the correct format."};
                LOG_INFO(error.description);
                completion(std::move(error));
                return;
            }
            if (!parsed.is_object()) {
                Error error{"ParsingError", -1, "Failed to parse JSON response"};
                LOG_INFO(error.description);
                completion(std::move(error));
                return;
            }
            completion(std::move(parsed));
        });
}

void EnrollmentService::handleSuccessResult(const nlohmann::json& dict, bool saveDeviceId,
                                            StatusCompletion completion) {
    bool result = false;
    if (dict.is_object() && !dict.empty()) {
        if (const auto flag = dict.find("Result"); flag != dict.end() && flag->is_boolean()) {
            result = flag->get<bool>();
        }
        if (const auto id = dict.find("DeviceId");
            saveDeviceId && id != dict.end() && id->is_string()) {
            // Kept enciphered like the other identity settings: the getter deciphers every
            // Base64-looking text, so an ID stored plain could read back empty.
            storeEncryptedSetting("deviceId", id->get<std::string>());
        }
    }
    checkMDMProfile([self = shared_from_this(), result, saveDeviceId, dict,
                     completion = std::move(completion)](bool found) {
        if (found && result) {
            if (saveDeviceId) {
                self->startEnrollmentServices(dict);
            }
            self->answer(completion, true);
            return;
        }
        self->doAfterUnenrollment(std::string(kReasonProfileMissing));
        self->answer(completion, false);
    });
}

void EnrollmentService::handleFailureResult(const Error& error, StatusCompletion completion) {
    LOG_INFO("Error checking enrollment: " + error.description +
             " code: " + std::to_string(error.code));
    checkMDMProfile([self = shared_from_this(), completion = std::move(completion)](bool found) {
        if (found) {
            self->answer(completion, std::nullopt);
            return;
        }
        self->doAfterUnenrollment("");
        self->answer(completion, false);
    });
}

void EnrollmentService::answer(const StatusCompletion& completion,
                               std::optional<bool> enrolled) const {
    if (completion) {
        queue().async([completion, enrolled] { completion(enrolled); });
    }
}

void EnrollmentService::startEnrollmentServices(const nlohmann::json& dict) {
    LOG_INFO("Utility enrolled Status returned Online (1) and received enrollment response " +
             dict.dump());
    if (const auto& services = c_.services) {
        services->startHMAC();
        services->startPollingAfterDelay();
    }
    if (c_.customProperties) {
        c_.customProperties->startScriptRunner();
    }
    if (const auto& services = c_.services) {
        if (!services->isJobManagerRunning()) {
            services->startJobManagerAndMoveAllInprogressToPending();
        }
        if (!services->isJobAckManagerRunning()) {
            services->startJobAckManagerAndMoveAllInprogressToPending();
        }
    }
    isAlreadyUnenrolled_.store(false);
    c_.notifications->post("REFRESH_ServiceAccountStatus");
}

// Managed-configuration enrollment

void EnrollmentService::enrollFromManagedConfiguration() {
    if (enrollmentType()) {
        return;
    }
    const auto managed = UserDefaults::standard().dictionary(
        std::string(ManagedConfigUtil::kManagedConfigurationKey));
    if (!managed) {
        return;
    }
    const auto section = managed->find("VORNConfig");
    if (section == managed->end()) {
        return;
    }
    const auto* config = section->second.getIf<PlistDictionary>();
    if (!config) {
        return;
    }
    const auto text = [config](const char* key) -> std::optional<std::string> {
        const auto entry = config->find(key);
        if (entry == config->end()) {
            return std::nullopt;
        }
        if (const auto* value = entry->second.getIf<std::string>()) {
            return *value;
        }
        return std::nullopt;
    };
    const auto mode = text("EnrollmentMode");
    if (!mode || *mode != "0") {
        return;
    }
    const auto deviceID = text("DeviceId");
    const auto customerID = text("CustomerId");
    const auto serverPath = text("CorvaneUrl");
    if (!deviceID || !customerID || !serverPath) {
        return;
    }
    setEnrollmentType(0);
    saveDataForUserEnrollment(*serverPath, *customerID, 0, *deviceID);
}

void EnrollmentService::storeEncryptedSetting(const std::string& key, const std::string& value) {
    const auto stored = EncryptionManager::shared().encryptToBase64(value);
    if (!stored) {
        LOG_ERROR("Failed to encrypt value for key: " + key);
        return;
    }
    UserDefaults::standard().set(key, PlistValue(*stored));
    PlistStore& plist = PlistStore::shared();
    const std::string plistName(kSettingsPlistName);
    plist.addNew(PlistValue(*stored), key, plistName, [&key](std::optional<PlistStoreError> error) {
        if (error) {
            LOG_ERROR("Failed to add value for " + key + " into plist: " + debugDescription(error));
        } else {
            LOG_INFO("Value for " + key + " successfully added into plist.");
        }
    });
    plist.save(PlistValue(*stored), key, plistName, [&key](std::optional<PlistStoreError> error) {
        if (error) {
            LOG_ERROR("Failed to save value for " + key +
                      " into plist: " + debugDescription(error));
        } else {
            LOG_INFO("Value for " + key + " successfully saved into plist.");
        }
    });
}

void EnrollmentService::saveDataForUserEnrollment(const std::string& serverPath,
                                                  const std::string& customerID,
                                                  int /*enrollmentType*/,
                                                  const std::string& deviceID) {
    storeEncryptedSetting("custemerID", customerID);
    storeEncryptedSetting("ServerPath", serverPath);
    storeEncryptedSetting("vendorID", c_.serialNumber->getSerialNumber());
    storeEncryptedSetting("deviceId", deviceID);
    UserDefaults::standard().synchronize();
    isDeviceTokenSendToServer_.store(false);
}

// Unenrollment

void EnrollmentService::doAfterUnenrollment(const std::string& reason) {
    if (isAlreadyUnenrolled_.exchange(true)) {
        LOG_WARN("ignoring call as already unenrolled");
        return;
    }
    LOG_INFO("Calling do afterunenrollment with reason '" + reason + "'");
    stopLongPoll();
    UserDefaults& defaults = UserDefaults::standard();
    forgetManagedConfigurationChecksums(defaults);
    if (c_.services) {
        c_.services->stopHMAC();
    }
    endJustInTimeAccess();
    removeEnrollmentData(defaults);
    DispatchQueue::global().asyncAfter(*c_.clock, enrollment_limits::kDelayedStopsAfterUnenrollment,
                                       [weak = serviceWeak(*this)] {
                                           if (const auto self = weak.lock()) {
                                               self->delayedStops();
                                           }
                                       });
    unblockUSBAndHideRecoveryKey(defaults);
    removeBrandingAndAccounts();
    // The machine no longer answers to the server: the profile that names it goes too.
    removeEnrollmentProfile(*c_.profiles);
}

void EnrollmentService::stopLongPoll() {
    // The long poll names the device in every request: it stops before the clean-up takes the
    // device ID away, so that none goes out without it.
    if (c_.services) {
        c_.services->stopLongPoll();
        c_.services->stopLongPollTimer();
    }
}

void EnrollmentService::forgetManagedConfigurationChecksums(UserDefaults& defaults) {
    if (defaults.dictionary(std::string(ManagedConfigUtil::kManagedConfigurationKey))) {
        for (const char* key : {"ManagedConfigurationCheckSum", "DeviceAndGroupNameCheckSum",
                                "VornSettingsCheckSum"}) {
            defaults.set(key, PlistValue(""));
        }
    }
}

void EnrollmentService::endJustInTimeAccess() {
    // The just-in-time service empties its table itself, keeping the requests whose accounts
    // could not be lowered yet.
    if (c_.jit) {
        c_.jit->endAllJITSessions();
    } else {
        c_.database->deleteAllEntities<JITJobTable>();
    }
    UserDefaultsUtil::removeData({"IsJITAccesHidden", "NumberOfAllowedJITRequests",
                                  "AllowJitRequests", "EnabledOnMiscSettingOnServer"});
    c_.notifications->post("handleCorvaneJITTab");
}

void EnrollmentService::removeEnrollmentData(UserDefaults& defaults) {
    Utility::removeUserEnrollmentData(*this);
    c_.database->deleteAllEntities<CustomPropertiesTable>();
    if (c_.mailbox) {
        c_.mailbox->cleanMailboxMessagesInTask();
    }
    if (c_.customProperties) {
        c_.customProperties->stopScriptRunner();
    }
    setGroupNameString("");
    defaults.remove("GroupName");
    CustomFileManager::deleteDirectory(paths::resolve(kFilesFolder).string());
    for (const char* key : {"ComplianceCheckSum", "IsHardwareComplianceIsEnabled",
                            "HardwareComplianceArray", "IsUptimeComplianceIsEnabled"}) {
        if (defaults.object(key)) {
            defaults.remove(key);
        }
    }
    if (c_.loginPlugin) {
        c_.loginPlugin->clearAADConfiguration();
    }
}

void EnrollmentService::unblockUSBAndHideRecoveryKey(UserDefaults& defaults) {
    defaults.set("BlockUSBEnabled", PlistValue("false"));
    defaults.synchronize();
    UserDefaultsUtil::saveData("BlockUSBEnabled", "false");
    if (c_.recoveryKeyReveal) {
        c_.recoveryKeyReveal->setRevealed(false);
    }
    defaults.set("isRecoveryKeyVisible", PlistValue("false"));
    if (defaults.object("RecoveryKeyValue")) {
        defaults.remove("RecoveryKeyValue");
    }
}

void EnrollmentService::removeBrandingAndAccounts() {
    BrandingManager(*c_.helper).removeBranding();
    if (c_.serviceAccount) {
        c_.serviceAccount->deleteServiceAccount();
        c_.serviceAccount->invalidatePromptTimer();
    }
    KeychainUtil::removeString(
        "CorvaneVornGeneric", "fileVaultOverrideStaus", true,
        [](const Result<bool>& removed) {
            if (!removed) {
                LOG_ERROR("Failed to remove FileVault override state: " +
                          removed.error().description);
            }
        },
        *c_.helper);
    if (c_.loginPlugin) {
        c_.loginPlugin->removeOSLoginConfig();
    }
    if (c_.passwordRotation) {
        c_.passwordRotation->setUpForUnEnrolledState([] {});
    }
}

void EnrollmentService::delayedStops() {
    if (!c_.services) {
        return;
    }
    c_.services->stopJobManager();
    c_.services->stopAckManager();
}

void EnrollmentService::unernrollDeviceFromServer() {
    LOG_INFO("Unenrolling device from server");
    const std::string deviceID = Utility::getValue(EncryptedSettingKey::deviceId);
    if (deviceID.empty()) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        return;
    }
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>");
    xml.startElement("Request");
    xml.startElement("MsgType");
    xml.appendText("Job");
    xml.endElement();
    xml.startElement("SubMsgType");
    xml.appendText("DeregisterVorn");
    xml.endElement();
    xml.startElement("DeviceID");
    xml.appendText(deviceID);
    xml.endElement();
    xml.endElement();
    c_.post(MDMService::kDeviceServicesEndpoint, xml.build(), "unernrollDeviceFromServer()",
            [weak = serviceWeak(*this), queue = queue_](Result<std::string> reply) {
                if (!reply) {
                    LOG_ERROR("Unenrolling had an error: " + reply.error().description);
                    return;
                }
                LOG_INFO("Unenrolling Ack: " + reply.value());
                if (reply.value().find(kDeregistrationConfirmed) == std::string::npos) {
                    return;
                }
                queue->async([weak] {
                    if (const auto self = weak.lock()) {
                        self->clearDeviceAndGroupName();
                    }
                });
            });
}

void EnrollmentService::clearDeviceAndGroupName() {
    setDeviceNameString("");
    setGroupNameString("");
    UserDefaults& defaults = UserDefaults::standard();
    defaults.remove("GroupName");
    defaults.remove("DeviceName");
    c_.notifications->post("showOrHideUnenrollmentInSettingTab");
    c_.notifications->post("refresh");
}

}  // namespace corvane
