#include "Corvane_Agent/server/ServerHttpClient.h"

#include <utility>

#include "Corvane_Agent/server/HTTPService.h"

namespace corvane {

namespace {

// The priority downloads ask for: the platform's "high" task priority.
constexpr double kDownloadPriority = 0.75;

}  // namespace

ServerHttpClient::ServerHttpClient(std::shared_ptr<http::Session> session)
    : session_(std::move(session)) {}

void ServerHttpClient::download(const Url& url, std::function<void(HttpDownloadReply)> completion) {
    HTTPService(session_).download(
        url,
        [completion = std::move(completion)](http::DownloadResult result) {
            HttpDownloadReply reply;
            reply.location = std::move(result.location);
            reply.statusCode = result.response ? result.response->statusCode : 0;
            reply.error = std::move(result.error);
            completion(std::move(reply));
        },
        kDownloadPriority);
}

void ServerHttpClient::postJSON(const Url& url, std::string body,
                                std::function<void(HttpPostReply)> completion) {
    HttpUtils(url, session_)
        .postJSON(std::move(body), [completion = std::move(completion)](http::DataResult result) {
            HttpPostReply reply;
            reply.body = std::move(result.data);
            reply.statusCode = result.response ? result.response->statusCode : 0;
            reply.error = std::move(result.error);
            completion(std::move(reply));
        });
}

}  // namespace corvane
