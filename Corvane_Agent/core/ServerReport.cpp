#include "Corvane_Agent/core/ServerReport.h"

#include "Corvane_Agent/core/Logger.h"
#include "shared/Utf8.h"

namespace corvane::detail {

std::optional<Url> vornServiceURL(const std::string& serverPath) {
    auto url = Url::parse(serverPath + "/vornservice");
    if (!url) {
        LOG_INFO("No report address can be formed from the server path: " + serverPath);
    }
    return url;
}

std::string reportBody(const nlohmann::json& report) {
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void postReport(const std::shared_ptr<CoreHttpClient>& http, const Url& url, std::string body,
                std::string responsePrefix, std::string unreadableLine) {
    if (!http) {
        LOG_INFO("error=No HTTP transport is available.");
        return;
    }
    http->postJSON(url, std::move(body),
                   [responsePrefix = std::move(responsePrefix),
                    unreadableLine = std::move(unreadableLine)](HttpPostReply reply) {
                       if (reply.error || !reply.body) {
                           LOG_INFO("error=" + (reply.error ? reply.error->description : "nil"));
                           return;
                       }
                       if (!utf8::isValid(*reply.body)) {
                           LOG_INFO(unreadableLine);
                           return;
                       }
                       LOG_INFO(responsePrefix + *reply.body);
                   });
}

}  // namespace corvane::detail
