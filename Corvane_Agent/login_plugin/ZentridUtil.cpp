#include "Corvane_Agent/login_plugin/ZentridUtil.h"

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/ServerReport.h"
#include "shared/Utf8.h"

namespace corvane::login {

void ZentridUtil::getS3BaseURLtoDownloadFile(const std::string& baseURL,
                                             const std::string& imageName,
                                             const std::string& folderName) const {
    const std::string customerId = c_.setting(EncryptedSettingKey::custemerID);
    const std::string serverPath = c_.setting(EncryptedSettingKey::serverPath);
    if (customerId.empty() || serverPath.empty()) {
        LOG_INFO("[FILE] Counldn't get customerID");
        return;
    }
    const nlohmann::json request = {{"MsgType", "FileManagement"},
                                    {"SubMsgType", "GetDownloadURL"},
                                    {"S3BaseURL", baseURL},
                                    {"CustomerId", customerId}};
    const std::string body = detail::reportBody(request);
    LOG_INFO("[FILE] Dict for getting S3BaseURL = " + body);
    const auto url = Url::parse(serverPath + "/vornservice");
    if (!url || !c_.http) {
        return;
    }
    c_.http->postJSON(
        *url, body, [download = c_.downloadFile, imageName, folderName](HttpPostReply reply) {
            if (reply.error || !reply.body) {
                LOG_INFO("[FILE] error=" + (reply.error ? reply.error->description : "nil"));
                return;
            }
            if (!utf8::isValid(*reply.body)) {
                LOG_INFO("[FILE] install ack response = nil");
                return;
            }
            LOG_INFO("[FILE] s3Base URL =" + *reply.body);
            download(*reply.body, imageName, folderName);
        });
}

}  // namespace corvane::login
