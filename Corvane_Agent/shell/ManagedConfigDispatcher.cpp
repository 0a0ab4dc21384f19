#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/shell/ShellLimits.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/paths/Paths.h"

namespace corvane {
namespace {

const PlistValue* find(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

const std::string* findText(const PlistDictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    return value ? value->getIf<PlistValue::Text>() : nullptr;
}

std::optional<double> findNumber(const PlistDictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto* real = value->getIf<PlistValue::Real>()) {
        return *real;
    }
    if (const auto* integer = value->getIf<PlistValue::Integer>()) {
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> findTexts(const PlistDictionary& dictionary,
                                                  const std::string& key) {
    const auto* value = find(dictionary, key);
    const auto* array = value ? value->getIf<PlistArray>() : nullptr;
    if (array == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const auto& entry : *array) {
        const auto* text = entry.getIf<PlistValue::Text>();
        if (text == nullptr) {
            return std::nullopt;
        }
        texts.push_back(*text);
    }
    return texts;
}

// A sub-section that must map texts to texts; anything else counts as absent.
const PlistDictionary* dictionaryOfTexts(const PlistDictionary& section, const std::string& key) {
    const auto* value = find(section, key);
    const auto* dictionary = value ? value->getIf<PlistDictionary>() : nullptr;
    if (dictionary == nullptr) {
        return nullptr;
    }
    for (const auto& [name, entry] : *dictionary) {
        if (!entry.is<PlistValue::Text>()) {
            return nullptr;
        }
    }
    return dictionary;
}

// ["a", "b"]
std::string printedList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += (i == 0 ? "\"" : ", \"") + texts[i] + "\"";
    }
    return out + "]";
}

struct AnalyticsKeys {
    const char* trackingStatus;
    const char* lastDate;
    const char* secretKey;
    const char* customerDetail;
};

const AnalyticsKeys* analyticsKeys(const std::string& type) {
    static constexpr AnalyticsKeys kEvent{"LoginLogoutTrackingEnabledOrNot",
                                          "LoginLogoutLastDateDataSent", "LoginLogoutSecretKey",
                                          "LoginLogoutTrackingCustomerDetail"};
    static constexpr AnalyticsKeys kApp{"UptimeTrackingEnabledOrNot", "UptimeLastDateDataSent",
                                        "UptimeSecretKey", "UptimeTrackingCustomerDetail"};
    if (type == "EventAnalytics") {
        return &kEvent;
    }
    if (type == "AppAnalytics") {
        return &kApp;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<ManagedConfigDispatcher> ManagedConfigDispatcher::make(Services services) {
    return std::shared_ptr<ManagedConfigDispatcher>(new ManagedConfigDispatcher(services));
}

ManagedConfigDispatcher::~ManagedConfigDispatcher() {
    stopObserving();
}

void ManagedConfigDispatcher::startObserving(UserDefaults& defaults) {
    stopObserving();
    std::lock_guard lock(observerMutex_);
    observed_ = &defaults;
    observerToken_ = defaults.addObserver([weak = serviceWeak(*this)](const std::string&) {
        if (auto self = weak.lock()) {
            self->scheduleRun();
        }
    });
    // A configuration already in force when observing starts is applied without waiting for a
    // change.
    scheduleRun();
}

void ManagedConfigDispatcher::stopObserving() {
    UserDefaults* observed = nullptr;
    UserDefaults::ObserverToken token = 0;
    {
        std::lock_guard lock(observerMutex_);
        std::swap(observed, observed_);
        std::swap(token, observerToken_);
    }
    if (observed != nullptr) {
        observed->removeObserver(token);
    }
}

void ManagedConfigDispatcher::scheduleRun() {
    if (runPending_.exchange(true)) {
        return;
    }
    services_.mainQueue.async([weak = serviceWeak(*this)] {
        if (auto self = weak.lock()) {
            // Cleared before the run, so that a change made during it asks for one more run.
            self->runPending_.store(false);
            self->nsuCallbackFunction();
        }
    });
}

void ManagedConfigDispatcher::calculateMD5Checksum(const PlistValue& value, std::string& checksum) {
    if (!value.is<PlistDictionary>() && !value.is<PlistArray>()) {
        return;
    }
    ManagedConfigUtil::calculateMD5ChecksumOfValue(value, checksum);
}

bool ManagedConfigDispatcher::sectionChanged(const PlistValue& value, const std::string& key,
                                             const std::string& mismatchMessage) {
    std::string digest;
    calculateMD5Checksum(value, digest);
    if (digest.empty()) {
        return false;
    }
    UserDefaults& defaults = UserDefaults::standard();
    const auto stored = defaults.string(key);
    if (stored && *stored == digest) {
        return false;
    }
    LOG_INFO(mismatchMessage);
    defaults.set(key, digest);
    return true;
}

void ManagedConfigDispatcher::nsuCallbackFunction() {
    UserDefaults& defaults = UserDefaults::standard();
    const std::string managedKey(ManagedConfigUtil::kManagedConfigurationKey);
    std::optional<PlistDictionary> configuration;
    if (defaults.isManaged(managedKey)) {
        configuration = defaults.dictionary(managedKey);
    }

    std::string wholeDigest;
    if (configuration) {
        const PlistDictionary& sections = *configuration;
        wholeDigest = applyTopLevel(sections);
        if (const auto* location = find(sections, "Location")) {
            applyLocation(*location);
        }
        if (const auto* fences = find(sections, "Geofencecollection")) {
            applyGeofences(*fences);
        }
        if (const auto* vornConfig = find(sections, "VORNConfig");
            vornConfig && vornConfig->is<PlistDictionary>() &&
            sectionChanged(*vornConfig, "DeviceAndGroupNameCheckSum",
                           "deviceAndGroupNameDict checksum not matched")) {
            services_.agentSettings.applyVornConfig(*vornConfig->getIf<PlistDictionary>());
        }
        services_.loginPlugin.checkOSLoginProfileDataExist(sections);
        if (const auto* vornSettings = find(sections, "VornSettings");
            vornSettings && vornSettings->is<PlistDictionary>() &&
            sectionChanged(*vornSettings, "VornSettingsCheckSum",
                           "vornSettingsDict checksum not matched")) {
            services_.agentSettings.applyVornSettings(*vornSettings->getIf<PlistDictionary>());
        }
        if (const auto* analytics = find(sections, "Analytics")) {
            applyAnalytics(*analytics);
        }
        if (const auto* compliance = find(sections, "CompliancePolicy");
            compliance && compliance->is<PlistDictionary>() &&
            sectionChanged(*compliance, "ComplianceCheckSum",
                           "compliancePolicyDictArray checksum not matched")) {
            applyCompliance(*compliance->getIf<PlistDictionary>());
        }
        if (const auto* appStore = find(sections, "CorvaneAppStore");
            appStore && appStore->is<PlistDictionary>()) {
            services_.notifications.post("corvaneAppStoreEnabled");
        }
        if (const auto* active = findText(sections, "ActiveProfileConfigurations")) {
            const PlistValue wrapped = PlistDictionary{{"ActiveProfileConfigurations", *active}};
            if (sectionChanged(wrapped, "ActiveProfileConfigurations",
                               "ActiveProfileConfigurations checksum not matched") &&
                !cleanUpProfile(*active)) {
                completedRuns_.fetch_add(1);
                return;
            }
        }
    }
    if (!configuration) {
        ManagedConfigUtil::calculateMD5Checksum(PlistDictionary{}, wholeDigest);
    }
    finalCheck(configuration.value_or(PlistDictionary{}), wholeDigest);
    completedRuns_.fetch_add(1);
}

bool ManagedConfigDispatcher::storeWholeDigest(const PlistDictionary& configuration,
                                               const std::string& digest,
                                               const char* mismatchMessage) {
    UserDefaults& defaults = UserDefaults::standard();
    const std::string key = ManagedConfigUtil::checksumKey("");
    const auto stored = defaults.string(key);
    if (digest.empty() || (stored && *stored == digest)) {
        LOG_INFO("Top Level Dictionary not changed");
        return false;
    }
    if (mismatchMessage != nullptr) {
        LOG_INFO(mismatchMessage);
    }
    defaults.set(key, digest);
    LOG_INFO("Top Level Dictionary: " + ManagedConfigUtil::redactedDescription(configuration));
    return true;
}

std::string ManagedConfigDispatcher::applyTopLevel(const PlistDictionary& configuration) {
    std::string digest;
    ManagedConfigUtil::calculateMD5Checksum(configuration, digest);
    storeWholeDigest(configuration, digest, "ManagedConfigurationCheckSum checksum not matched");
    return digest;
}

void ManagedConfigDispatcher::applyLocation(const PlistValue& section) {
    if (!sectionChanged(section, "LocationCheckSum", "dictLocation checksum not matched")) {
        return;
    }
    services_.locationTracker.clearLastLocationSent();
    std::optional<LocationJob> job;
    if (section.is<PlistDictionary>()) {
        job = Utility::initLocationJob(section);
    }
    services_.utility.setObjLocationJob(job);
    if (!job) {
        LOG_INFO("Can not parse location job : stopLocationTracking()");
        services_.locationTimer.stopLocationTimer();
        services_.locationTracker.stopLocationTracking();
        return;
    }

    services_.locationTimer.stopLocationTimer();
    const bool tracking = job->locationTracking.value_or(false);
    const bool byTime = job->isTimeEnabled.value_or(false);
    const bool byDistance = job->isDistanceEnabled.value_or(false);
    const auto startTimer = [this] {
        const double interval = services_.utility.locationTimeIntervalInSeconds();
        if (interval > 0) {
            services_.locationTimer.startLocationTimer(interval);
        }
    };
    if (!tracking) {
        LOG_INFO("Disabled location job : stopLocationTracking()");
        services_.locationTracker.stopLocationTracking();
    } else if (byTime && byDistance) {
        LOG_INFO("Time & Distance Both Location Job Enable");
        startTimer();
        LOG_INFO("Distance location update call : startLocationTracking()");
        services_.locationTracker.startLocationTracking();
    } else if (byTime) {
        LOG_INFO("Time Location Job Enable");
        startTimer();
        LOG_INFO("Timer location update initial call : startLocationTracking()");
        services_.locationTracker.startLocationTracking();
    } else if (byDistance) {
        LOG_INFO("Distance Location Job Enable");
        LOG_INFO("Distance location update call : startLocationTracking()");
        services_.locationTracker.startLocationTracking();
    } else {
        LOG_INFO("Time & Distance Location Job Disable : stopLocationTracking()");
        services_.locationTracker.stopLocationTracking();
    }
}

void ManagedConfigDispatcher::applyGeofences(const PlistValue& section) {
    if (!sectionChanged(section, "FenceCheckSum", "geofenceCollectionArray checksum not matched")) {
        return;
    }
    services_.geoFenceManager.stopAllMonitoredGeofences();
    const auto* fences = section.getIf<PlistArray>();
    if (fences == nullptr) {
        return;
    }
    const int fenceCount = static_cast<int>(fences->size());
    for (const auto& entry : *fences) {
        const auto* fence = entry.getIf<PlistDictionary>();
        if (fence == nullptr) {
            continue;
        }
        const auto radius = findNumber(*fence, "Radius");
        const auto longitude = findNumber(*fence, "Longitude");
        const auto latitude = findNumber(*fence, "Latitude");
        const auto* name = findText(*fence, "FenceName");
        const auto jobOut = findTexts(*fence, "JobOut");
        const auto jobIn = findTexts(*fence, "JobIn");
        if (!radius || !longitude || !latitude || name == nullptr || !jobOut || !jobIn) {
            continue;
        }
        const std::string identifier =
            *name + "--" + printedList(*jobIn) + "--" + printedList(*jobOut);
        services_.geoFenceManager.startMonitoringGeofence(*latitude, *longitude, *radius,
                                                          identifier, fenceCount);
    }
}

void ManagedConfigDispatcher::applyAnalytics(const PlistValue& section) {
    if (!sectionChanged(section, "AnalyticsCheckSum", "analyticsJobArray checksum not matched")) {
        return;
    }
    const auto* jobs = section.getIf<PlistArray>();
    if (jobs == nullptr) {
        return;
    }
    for (const auto& entry : *jobs) {
        const auto* job = entry.getIf<PlistDictionary>();
        if (job == nullptr) {
            continue;
        }
        const auto* type = findText(*job, "AnalyticsType");
        const auto* enabled = findText(*job, "Enabled");
        const auto* secretKey = findText(*job, "SecretKey");
        if (type == nullptr || enabled == nullptr || secretKey == nullptr) {
            continue;
        }
        const AnalyticsKeys* keys = analyticsKeys(*type);
        if (keys == nullptr) {
            continue;
        }
        if (*enabled == "1") {
            services_.analytics.enableAnalyticsTask(*type, keys->trackingStatus, keys->lastDate,
                                                    keys->secretKey, *secretKey,
                                                    keys->customerDetail);
        } else {
            services_.analytics.disableAnalyticsTask(*type, keys->trackingStatus);
        }
    }
}

void ManagedConfigDispatcher::applyCompliance(const PlistDictionary& section) {
    UserDefaults& defaults = UserDefaults::standard();
    ComplianceChecks& compliance = services_.compliance;

    std::vector<std::string> components;
    if (const auto* hardware = dictionaryOfTexts(section, "HardwareChangeCompliancePolicy")) {
        for (const auto& [key, value] : *hardware) {
            const auto& text = *value.getIf<PlistValue::Text>();
            LOG_INFO("HardwareChangeCompliancePolicy - " + key + ": " + text);
            if (text == "True") {
                components.push_back(key);
            }
        }
    }
    if (!components.empty()) {
        PlistArray list(components.begin(), components.end());
        defaults.set("HardwareComplianceArray", std::move(list));
        defaults.set("IsHardwareComplianceIsEnabled", "true");
        // Not evaluated yet.
        defaults.set("HardwareComplianceStatus", -1);
        compliance.saveHardwareComplianceDataList(components, [&compliance] {
            std::fputs("All hardware info fetched and saved.\n", stdout);
            compliance.checkCompliance();
        });
    } else {
        defaults.remove("HardwareComplianceStatus");
        defaults.remove("IsHardwareComplianceIsEnabled");
        defaults.remove("HardwareComplianceArray");
    }

    std::string time;
    std::string period;
    if (const auto* uptime = dictionaryOfTexts(section, "DeviceUptimeCompliancePolicy")) {
        for (const auto& [key, value] : *uptime) {
            LOG_INFO("DeviceUptimeCompliancePolicy - " + key + ": " +
                     *value.getIf<PlistValue::Text>());
        }
        if (const auto* found = findText(*uptime, "Time")) {
            time = *found;
        }
        if (const auto* found = findText(*uptime, "Period")) {
            period = *found;
        }
    }
    if (!time.empty() && !period.empty()) {
        defaults.set("IsUptimeComplianceIsEnabled", time + "--" + period);
        defaults.set("UptimeComplianceStatus", -1);
        compliance.checkCompliance();
    } else {
        defaults.remove("IsUptimeComplianceIsEnabled");
        defaults.remove("UptimeComplianceStatus");
    }
}

bool ManagedConfigDispatcher::cleanUpProfile(const std::string& activeConfigurations) {
    if (activeConfigurations.find("Wallpaper") == std::string::npos) {
        const auto dataFolder = Utility::dataFolderURL();
        std::error_code error;
        if (!dataFolder || !std::filesystem::is_directory(dataFolder->filePath(), error)) {
            return false;
        }
        services_.files.deleteFilesInDirectory(
            (dataFolder->filePath() / shell::kWallpapersFolder).string());
    }
    if (activeConfigurations.find("Policybanner") == std::string::npos) {
        services_.files.removePolicyBanner();
    }
    return true;
}

void ManagedConfigDispatcher::finalCheck(const PlistDictionary& configuration,
                                         const std::string& wholeDigest) {
    // The digest of the configuration this run read: hashing it a second time would only find
    // the same text. A change that arrives meanwhile asks for a run of its own.
    if (!storeWholeDigest(configuration, wholeDigest, nullptr)) {
        return;
    }
    LOG_INFO("Managed Config Changed");
    const auto settings = ManagedConfigUtil::getSettings();
    const auto& appStore = settings.CorvaneAppStore;
    if (appStore.Enabled && !appStore.HomeBrew.Apps.empty() &&
        ManagedConfigUtil::checkChecksum("CorvaneAppStore", true)) {
        services_.appService.obtainAppService();
    }
}

}  // namespace corvane
