#include <string_view>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/core/ServerReport.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/datetime/DateFormatter.h"

namespace corvane {

namespace {

constexpr double kMetresPerMile = 1609.344;

std::string yesNo(const std::optional<bool>& flag) {
    return flag.value_or(false) ? "Yes" : "No";
}

std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + separator.size());
    }
}

// "DeviceID" with the device ID for a Mac enrolled from the managed configuration that has one,
// else "VendorID" with the vendor ID.
void addIdentifier(nlohmann::json& report, const std::shared_ptr<EnrollmentTypeSource>& type,
                   const std::string& deviceId, const std::string& vendorId) {
    if (type && type->enrollmentType() == 0 && !deviceId.empty()) {
        report["DeviceID"] = deviceId;
    } else {
        report["VendorID"] = vendorId;
    }
}

}  // namespace

bool Utility::isLocationAuthorized() const {
    const auto provider = neighbours().locationProvider;
    if (!provider || !provider->locationServicesEnabled()) {
        return false;
    }
    const int status = provider->authorizationStatus();
    return status == 3 || status == 4;
}

bool Utility::hasManagedLocationConfig() {
    return ManagedConfigUtil::managedDictionary().contains("Location");
}

std::optional<LocationJob> Utility::objLocationJob() {
    std::lock_guard lock(locationJobMutex_);
    if (!objLocationJob_) {
        objLocationJob_ = initLocationJob(std::nullopt);
    }
    return *objLocationJob_;
}

void Utility::setObjLocationJob(std::optional<LocationJob> job) {
    std::lock_guard lock(locationJobMutex_);
    objLocationJob_ = std::move(job);
}

std::optional<LocationJob> Utility::initLocationJob(const std::optional<PlistValue>& job) {
    PlistValue source;
    if (job) {
        source = *job;
    } else {
        const PlistDictionary managed = ManagedConfigUtil::managedDictionary();
        const auto location = managed.find("Location");
        if (location == managed.end()) {
            return std::nullopt;
        }
        source = location->second;
    }
    const auto json = ManagedConfigUtil::toJSON(source);
    const Result<LocationJob> decoded =
        json ? LocationJob::decode(json.value()) : Result<LocationJob>(json.error());
    if (!decoded) {
        const Error& error = decoded.error();
        LOG_INFO("Error in Location parsing : " + error.description);
        LOG_INFO("Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
                 error.description + "\"");
        return std::nullopt;
    }
    const LocationJob& result = decoded.value();
    LOG_INFO("Location Job Object => LocationTracking : " + yesNo(result.locationTracking));
    LOG_INFO("Location Job Object => IsTimeEnabled : " + yesNo(result.isTimeEnabled));
    LOG_INFO("Location Job Object => Periodicity : " +
             StringUtil::decimalText(result.periodicity.value_or(0)));
    LOG_INFO("Location Job Object => DurationType: " +
             std::string(result.durationType ? rawValue(*result.durationType) : ""));
    LOG_INFO("Location Job Object => IsDistanceEnabled : " + yesNo(result.isDistanceEnabled));
    LOG_INFO("Location Job Object => LocationDist : " +
             StringUtil::decimalText(result.locationDist.value_or(0)));
    LOG_INFO("Location Job Object => DisplacementType : " +
             std::string(result.displacementType ? rawValue(*result.displacementType) : ""));
    return result;
}

double Utility::locationTimeIntervalInSeconds() {
    const auto job = objLocationJob();
    if (!job || !job->periodicity || !job->durationType) {
        return 0;
    }
    return *job->periodicity * (*job->durationType == DurationType::minutes ? 60 : 3600);
}

double Utility::locationDistanceInMeters() {
    const auto job = objLocationJob();
    if (!job || !job->locationDist || !job->displacementType) {
        return 0;
    }
    switch (*job->displacementType) {
        case DisplacementType::meters:
            return *job->locationDist;
        case DisplacementType::kilometers:
            return *job->locationDist * 1000;
        case DisplacementType::miles:
            return *job->locationDist * kMetresPerMile;
    }
    return 0;
}

void Utility::reverseGeocodeLocation(double latitude, double longitude,
                                     std::function<void(std::optional<std::string>)> completion) {
    const auto geocoder = neighbours().geocoder;
    if (!geocoder) {
        completion(std::nullopt);
        return;
    }
    geocoder->reverseGeocodeLocation(
        latitude, longitude, [completion](Result<std::vector<GeocodedPlace>> places) {
            if (!places) {
                LOG_INFO("Reverse geocoding error:", places.error().description);
                completion(std::nullopt);
                return;
            }
            if (places->empty()) {
                completion(std::nullopt);
                return;
            }
            const PlistDictionary& address = places->front().addressDictionary;
            const auto lines = address.find("FormattedAddressLines");
            const auto* list = lines == address.end() ? nullptr : lines->second.getIf<PlistArray>();
            if (list == nullptr) {
                completion(std::nullopt);
                return;
            }
            std::string joined;
            for (std::size_t i = 0; i < list->size(); ++i) {
                const auto* line = (*list)[i].getIf<PlistValue::Text>();
                if (line == nullptr) {
                    completion(std::nullopt);
                    return;
                }
                joined += (i == 0 ? "" : ", ") + *line;
            }
            completion(joined);
        });
}

void Utility::sendLocationToServer(double latitude, double longitude, Clock::TimePoint timestamp) {
    reverseGeocodeLocation(
        latitude, longitude,
        [this, latitude, longitude, timestamp](std::optional<std::string> address) {
            const std::string customerId = getValue(EncryptedSettingKey::custemerID);
            const std::string serverPath = getValue(EncryptedSettingKey::serverPath);
            const std::string vendorId = getValue(EncryptedSettingKey::vendorID);
            if (customerId.empty() || serverPath.empty() || vendorId.empty()) {
                return;
            }
            const DateFormatter formatter("yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "UTC",
                                          DateFormatter::kGregorian);
            const std::string time = formatter.format(timestamp);
            LOG_INFO(time);
            LOG_INFO(time + " +0000");

            const UtilityNeighbours services = neighbours();
            nlohmann::json report = {
                {"IsEnabled", true},        {"Latitude", latitude},
                {"Longitude", longitude},   {"Timestamp", time},
                {"CustomerID", customerId}, {"AgentVersion", HardwareUtil::getAppVersion()},
            };
            addIdentifier(report, services.enrollmentType, getValue(EncryptedSettingKey::deviceId),
                          vendorId);
            if (address) {
                report["Address"] = *address;
                LOG_INFO("Address: " + *address);
            } else {
                report["Address"] = "Not Available";
                LOG_INFO("Failed to retrieve address");
            }
            if (const auto url = detail::vornServiceURL(serverPath)) {
                detail::postReport(services.http, *url, detail::reportBody(report),
                                   "Location API response =", "Location API response = nil");
            }
        });
}

void Utility::sendFenceJobs(const std::string& identifier, const std::string& inOutStatus) {
    const std::vector<std::string> parts = splitAt(identifier, "--");
    if (parts.size() < 3) {
        LOG_INFO("sendFenceJobs: no report for the region \"" + identifier +
                 "\": it does not name its entry and exit jobs");
        return;
    }
    const auto entryJobs = convertStringToArray(parts[1]);
    const auto exitJobs = convertStringToArray(parts[2]);
    LOG_INFO(inOutStatus + "side of fence " + parts[0]);

    const std::string serverPath = getValue(EncryptedSettingKey::serverPath);
    const std::string deviceId = getValue(EncryptedSettingKey::deviceId);
    const std::string vendorId = getValue(EncryptedSettingKey::vendorID);
    const std::string customerId = getValue(EncryptedSettingKey::custemerID);
    if (serverPath.empty() || deviceId.empty() || vendorId.empty() || customerId.empty()) {
        return;
    }
    const bool entered = inOutStatus == "in";
    const auto& jobs = entered ? entryJobs : exitJobs;
    if (!jobs) {
        LOG_INFO("sendFenceJobs: no report for the region \"" + parts[0] +
                 "\": its job list is not a JSON array of texts");
        return;
    }
    const UtilityNeighbours services = neighbours();
    nlohmann::json report = {
        {"MsgType", "GeoFenceManagement"},
        {"CustomerId", customerId},
        {"Regions",
         nlohmann::json::array(
             {{{"EnteredRegion", entered}, {"JobID", *jobs}, {"Identifier", parts[0]}}})},
        {"DeviceId", deviceId},
    };
    addIdentifier(report, services.enrollmentType, deviceId, vendorId);
    const std::string body = detail::reportBody(report);
    LOG_INFO("sendFenceJobs Response sending to server : " + body);
    if (const auto url = detail::vornServiceURL(serverPath)) {
        detail::postReport(services.http, *url, body,
                           "sendGeoFenceAck ack response =", "sendGeoFenceAck response = nil");
    }
}

}  // namespace corvane
