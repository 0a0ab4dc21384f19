#include "Corvane_Agent/server/HTTPService.h"

#include <charconv>
#include <limits>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

// The reply as the failure line shows it: secrets hidden, bytes that are not text only counted.
std::string describeBody(const std::string& body) {
    if (!utf8::isValid(body)) {
        return "(" + std::to_string(body.size()) + " bytes, not UTF-8)";
    }
    return redactSecrets(body);
}

}  // namespace

HTTPService::HTTPService() : HTTPService(http::Session::shared()) {}

HTTPService::HTTPService(std::shared_ptr<http::Session> session) : session_(std::move(session)) {}

HTTPService& HTTPService::setHeader(const std::string& key, const std::string& value) {
    for (auto& header : headers_) {
        if (header.first == key) {
            header.second = value;
            return *this;
        }
    }
    headers_.emplace_back(key, value);
    return *this;
}

void HTTPService::post(const Url& url, const std::string& body, PostCompletion completion) {
    if (!utf8::isValid(body)) {
        LOG_ERROR("Invalid body");
        completion(Error{kInvalidBodyDomain, 0, ""});
        return;
    }
    postBytes(url, body, std::move(completion));
}

void HTTPService::postBytes(const Url& url, std::string body, PostCompletion completion) {
    http::Request request;
    request.method = "POST";
    request.url = url.absoluteString();
    request.headers = headers_;
    request.body = std::move(body);
    session_->dataTask(
        std::move(request), [completion = std::move(completion)](const http::DataResult& result) {
            if (result.error || !result.data) {
                std::string line = "error=";
                line += result.error ? "Optional(\"" + result.error->description + "\")" : "nil";
                if (result.response) {
                    line += " status=" + std::to_string(result.response->statusCode);
                }
                if (result.data) {
                    line += " body=" + describeBody(*result.data);
                }
                LOG_ERROR(line);
                completion(Error{kSendingFailedDomain, 0,
                                 result.error ? result.error->description : std::string()});
                return;
            }
            if (result.response && Logger::debugMode() && result.response->statusCode != 200) {
                LOG_INFO("Error Response Code: " + std::to_string(result.response->statusCode));
            }
            completion(utf8::isValid(*result.data) ? *result.data : std::string());
        });
}

void HTTPService::head(const Url& url, std::function<void(http::DataResult)> completion) {
    LOG_INFO("head request for: " + url.absoluteString());
    http::Request request;
    request.method = "HEAD";
    request.url = url.absoluteString();
    session_->dataTask(std::move(request), std::move(completion));
}

void HTTPService::contentLength(const Url& url,
                                std::function<void(std::optional<std::int64_t>)> completion) {
    LOG_INFO("Checking content length for " + url.absoluteString());
    head(url, [completion = std::move(completion)](const http::DataResult& result) {
        if (result.error || !result.response) {
            completion(std::nullopt);
            return;
        }
        const auto header = result.response->value("Content-Length");
        const auto size = header ? parseContentLength(*header) : std::nullopt;
        if (size) {
            LOG_INFO("file size == " + std::to_string(*size));
        }
        completion(size);
    });
}

void HTTPService::download(const Url& url, std::function<void(http::DownloadResult)> completion,
                           double priority) {
    http::SessionConfiguration configuration = session_->configuration();
    configuration.serviceType = http::NetworkServiceType::responsiveData;
    configuration.label = "download";
    // The session ends by itself once its one download has completed.
    const auto session = http::Session::make(std::move(configuration));
    http::Request request;
    request.url = url.absoluteString();
    request.priority = priority;
    session->downloadTask(std::move(request), std::move(completion));
}

std::optional<std::int64_t> HTTPService::parseContentLength(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) {
            return std::nullopt;
        }
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

HttpUtils::HttpUtils(Url uRL, std::shared_ptr<http::Session> session)
    : uRL_(std::move(uRL)), session_(std::move(session)) {}

void HttpUtils::postJSON(std::string body, std::function<void(http::DataResult)> completion) {
    http::Request request;
    request.method = "POST";
    request.url = uRL_.absoluteString();
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    session_->dataTask(std::move(request), std::move(completion));
}

}  // namespace corvane
