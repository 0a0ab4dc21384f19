#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/HelperProxy.h"

// The branding job: the wallpaper is downloaded into the data folder's "wallpapers" and the login
// window's policy banner is set by the installed "SetPolicyBanner.sh" as root, both at once; one
// acknowledgement follows when both have ended.
//
// What survives a crash: the downloaded image and the banner once set; the job's row stays with
// the job engine until the acknowledgement is stored, so an interrupted job runs again.
//
// Threads: `handleBrandingjob` returns at once. The download completes on the transport's thread,
// the banner on the helper connection's; the shared error text is guarded by a mutex, and the
// last step to end posts the acknowledgement to the handler's serial queue (never the main queue,
// which a stopped display holds), where the banner's output is logged too.
namespace corvane {

class Utility;

// The job's payload. Every key is optional and a field without a value is left out when encoding.
struct BrandingJob {
    std::optional<std::string> imgName;           // "ImgName"
    std::optional<std::string> type;              // "Type"
    std::optional<std::string> s3Path;            // "S3Path"
    std::optional<std::string> s3Url;             // "S3Url"
    std::optional<std::string> policyBannerText;  // "PolicyBannerText"

    // Fails for a payload that is not an object or a present key that is not text.
    static Decoded<BrandingJob> fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const BrandingJob&) const = default;
};

struct BrandingServices {
    using AckScheduler = std::function<void(const std::string& rowId, const std::string& jobId,
                                            bool success, const std::optional<std::string>& ackMsg,
                                            const std::map<std::string, std::string>& params)>;
    // Utility::downloadFile.
    Utility* utility = nullptr;
    HelperProxySource* helper = nullptr;
    std::string envProgram = "/usr/bin/env";
    // JobAckHandler::scheduleJobAckToDeviceService, called on `queue`.
    AckScheduler scheduleJobAck;
    // A serial queue of the handler's own.
    std::shared_ptr<DispatchQueue> queue;
};

class BrandingHandler : public BrandingJobs, public std::enable_shared_from_this<BrandingHandler> {
  public:
    using ErrorCompletion = std::function<void(std::optional<std::string> error)>;

    static std::shared_ptr<BrandingHandler> create(BrandingServices services);

    void handleBrandingjob(const pugi::xml_document& xml, const std::string& jobId,
                           const std::string& rowId) override;
    // The wallpaper step: the completion gets the error that replaces the job's error text.
    void downloadWallpaper(const std::optional<std::string>& imgName,
                           const std::optional<std::string>& payloadData,
                           ErrorCompletion completionHandler);
    // The banner step: the completion gets the error to append to the job's error text; a script
    // that exits with a status other than 0 has not set the banner and fails with its output.
    void setPolicyBannerScript(const std::string& base64EncodedText,
                               ErrorCompletion completionHandler);

  private:
    explicit BrandingHandler(BrandingServices services);

    const BrandingServices services_;
};

}  // namespace corvane
