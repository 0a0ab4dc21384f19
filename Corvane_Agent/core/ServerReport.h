#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "platform/url/Url.h"

// The JSON reports that the core posts to the server's "/vornservice": built as objects, written
// pretty-printed, posted once; their replies are only logged. Internal to the core.
namespace corvane::detail {

// The server path + "/vornservice"; none (logged) when that is no address.
std::optional<Url> vornServiceURL(const std::string& serverPath);

// Two-blank indentation; a text that is not UTF-8 has its bad bytes replaced.
std::string reportBody(const nlohmann::json& report);

// Posts `body` and logs the reply: "error=" + the error, else `responsePrefix` + the body, or
// `unreadableLine` when the body is not UTF-8. Without a transport only a log line is written.
void postReport(const std::shared_ptr<CoreHttpClient>& http, const Url& url, std::string body,
                std::string responsePrefix, std::string unreadableLine);

}  // namespace corvane::detail
