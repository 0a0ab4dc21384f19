#include "Corvane_Agent/shell/BrandingHandler.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/shell/DeviceJobLimits.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "shared/RuvuvuzuError.h"

namespace corvane {

namespace {

namespace device_limits = shell::device_job_limits;

const char* const kBrandingKeys[] = {"ImgName", "Type", "S3Path", "S3Url", "PolicyBannerText"};

std::optional<std::string>* brandingField(BrandingJob& job, std::string_view key) {
    if (key == "ImgName")
        return &job.imgName;
    if (key == "Type")
        return &job.type;
    if (key == "S3Path")
        return &job.s3Path;
    if (key == "S3Url")
        return &job.s3Url;
    return &job.policyBannerText;
}

std::optional<std::string> childText(const pugi::xml_node& parent, const char* name) {
    const pugi::xml_node node = parent.child(name);
    if (!node) {
        return std::nullopt;
    }
    return std::string(node.child_value());
}

// One job's two steps: the shared error text and how many steps are still running.
class BrandingRun {
  public:
    BrandingRun(std::shared_ptr<DispatchQueue> queue, std::string rowId, std::string jobId,
                std::string jobKind, BrandingServices::AckScheduler acknowledge)
        : queue_(std::move(queue)),
          rowId_(std::move(rowId)),
          jobId_(std::move(jobId)),
          jobKind_(std::move(jobKind)),
          acknowledge_(std::move(acknowledge)) {}

    // The download's error replaces the text, the banner's is appended: when both fail the
    // outcome follows their finishing order.
    void wallpaperEnded(const std::optional<std::string>& error) {
        end([&](std::string& text) {
            if (error) {
                text = *error;
            }
        });
    }
    void bannerEnded(const std::optional<std::string>& error) {
        end([&](std::string& text) {
            if (error) {
                text += *error;
            }
        });
    }

  private:
    template <typename Change>
    void end(Change change) {
        std::string error;
        {
            std::lock_guard lock(mutex_);
            change(error_);
            if (--pending_ > 0) {
                return;
            }
            error = error_;
        }
        queue_->async([rowId = rowId_, jobId = jobId_, jobKind = jobKind_,
                       acknowledge = acknowledge_, error] {
            acknowledge(rowId, jobId, error.empty(),
                        error.empty() ? std::nullopt : std::optional<std::string>(error),
                        {{"jobKind", jobKind}});
        });
    }

    const std::shared_ptr<DispatchQueue> queue_;
    const std::string rowId_;
    const std::string jobId_;
    const std::string jobKind_;
    const BrandingServices::AckScheduler acknowledge_;
    std::mutex mutex_;
    std::string error_;  // guarded by mutex_
    int pending_ = 2;    // guarded by mutex_
};

}  // namespace

Decoded<BrandingJob> BrandingJob::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return {std::nullopt, "BrandingJob: the payload is not an object"};
    }
    BrandingJob job;
    for (const char* key : kBrandingKeys) {
        const auto found = json.find(key);
        if (found == json.end() || found->is_null()) {
            continue;
        }
        if (!found->is_string()) {
            return {std::nullopt, std::string("BrandingJob: \"") + key + "\" is not text"};
        }
        *brandingField(job, key) = found->get<std::string>();
    }
    return {job, ""};
}

nlohmann::json BrandingJob::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    BrandingJob copy = *this;
    for (const char* key : kBrandingKeys) {
        if (const auto* field = brandingField(copy, key); field->has_value()) {
            json[key] = **field;
        }
    }
    return json;
}

std::shared_ptr<BrandingHandler> BrandingHandler::create(BrandingServices services) {
    return std::shared_ptr<BrandingHandler>(new BrandingHandler(std::move(services)));
}

BrandingHandler::BrandingHandler(BrandingServices services) : services_(std::move(services)) {}

void BrandingHandler::handleBrandingjob(const pugi::xml_document& xml, const std::string& jobId,
                                        const std::string& rowId) {
    const pugi::xml_node response = xml.child("Response");
    const pugi::xml_node job = response.child("JobXmlData").child("Job");
    auto run = std::make_shared<BrandingRun>(services_.queue, rowId, jobId,
                                             childText(response, "JobKind").value_or(""),
                                             services_.scheduleJobAck);
    downloadWallpaper(childText(job, "ImgName"), childText(job, "S3Url"),
                      [run](std::optional<std::string> error) { run->wallpaperEnded(error); });
    const auto banner = childText(job, "PolicyBannerText");
    if (!banner) {
        run->bannerEnded(std::nullopt);
        return;
    }
    setPolicyBannerScript(*banner,
                          [run](std::optional<std::string> error) { run->bannerEnded(error); });
}

void BrandingHandler::downloadWallpaper(const std::optional<std::string>& imgName,
                                        const std::optional<std::string>& payloadData,
                                        ErrorCompletion completionHandler) {
    if (!imgName || imgName->empty() || !payloadData || payloadData->empty()) {
        completionHandler(std::nullopt);
        return;
    }
    const auto bytes = base64Decode(*payloadData);
    if (!bytes || !isValidUtf8(*bytes)) {
        LOG_INFO("Not able to convert base64 string for download url");
        completionHandler(std::nullopt);
        return;
    }
    const std::string address(bytes->begin(), bytes->end());
    LOG_INFO("DownloadWallpaper ->imagename " + *imgName + " and url " + address);
    if (address.empty()) {
        completionHandler(std::string("not able to download wallpaper"));
        return;
    }
    services_.utility->downloadFile(address, *imgName,
                                    std::string(device_limits::kWallpapersFolder),
                                    std::move(completionHandler));
}

void BrandingHandler::setPolicyBannerScript(const std::string& base64EncodedText,
                                            ErrorCompletion completionHandler) {
    if (!Utility::isExecutableCommand(services_.envProgram)) {
        completionHandler(std::string("Invalid shell command"));
        return;
    }
    auto proxy = services_.helper != nullptr
                     ? services_.helper->getRemote()
                     : Result<std::shared_ptr<HelperProtocol>>(
                           RuvuvuzuError::helperConnection("Unknown Error").toError());
    if (!proxy) {
        LOG_INFO("setPolicyBannerScript Error : " + proxy.error().description);
        completionHandler(proxy.error().description);
        return;
    }
    HelperCallOptions options;
    options.timeout = device_limits::kPolicyBannerTimeout;
    // The text reaches the script on its standard input, where no argument length limit applies.
    options.secretPositions = {1};
    proxy.value()->executeScriptAt(
        {paths::resolve(device_limits::kPolicyBannerScript).string(), base64EncodedText},
        [completionHandler = std::move(completionHandler),
         queue = services_.queue](HelperScriptReply reply) {
            const Result<std::string> result = textReplyResult(reply);
            const std::string shown = result ? result.value() : result.error().description;
            if (!result) {
                completionHandler(result.error().description);
            } else if (reply.exitStatus.value_or(0) != 0) {
                // The script could not be found or run, or did not set the banner: its output
                // says why.
                const auto output = StringUtil::trimmed(result.value());
                completionHandler(output.empty() ? "SetPolicyBanner.sh exited with status " +
                                                       std::to_string(*reply.exitStatus)
                                                 : std::string(result.value()));
            } else {
                completionHandler(std::nullopt);
            }
            // Once the outcome is handed on: the line means the banner's step has ended.
            queue->async([shown] { LOG_INFO("setPolicyBannerScript Output : " + shown); });
        },
        options);
}

}  // namespace corvane
