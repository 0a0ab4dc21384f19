#include "platform/websocket/HandshakeRequest.h"

#include <charconv>

#include "platform/url/Url.h"

namespace corvane::websocket {

namespace {

WebSocketError invalidAddress() {
    return {WebSocketError::Kind::invalidAddress, {}};
}

// The path as written: Url decodes it and drops a trailing "/".
std::string rawPath(const std::string& address) {
    const auto authority = address.find("//");
    if (authority == std::string::npos)
        return {};
    const auto start = address.find_first_of("/?#", authority + 2);
    if (start == std::string::npos || address[start] != '/')
        return {};
    const auto end = address.find_first_of("?#", start);
    return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::variant<HandshakeRequest, WebSocketError> buildHandshakeRequest(
    const WebSocketRequest& request, const std::vector<std::string>& subProtocols,
    const std::string& userAgent) {
    const auto url = Url::parse(request.url);
    if (!url || url->host().empty())
        return invalidAddress();
    HandshakeRequest out;
    out.headers = request.headers;
    out.headers["Upgrade"] = "websocket";
    out.headers["Connection"] = "Upgrade";
    out.headers["Sec-WebSocket-Version"] = "13";
    if (!out.headers.contains("User-Agent"))
        out.headers["User-Agent"] = userAgent;
    out.host = url->host();
    out.hostHeader = out.host;
    const auto port = url->port();
    if (port && *port != 80 && *port != 443)
        out.hostHeader += ":" + std::to_string(*port);
    if (out.headers["Origin"].empty())
        out.headers["Origin"] = request.url;
    if (!subProtocols.empty()) {
        std::string joined;
        for (const auto& protocol : subProtocols)
            joined += (joined.empty() ? "" : ",") + protocol;
        out.headers["Sec-WebSocket-Protocol"] = joined;
    }
    if (url->scheme() != "ws" && url->scheme() != "wss")
        return invalidAddress();
    out.tls = url->scheme() == "wss";
    out.port = std::to_string(port.value_or(out.tls ? 443 : 80));
    out.target = rawPath(request.url);
    if (out.target.empty())
        out.target = "/";
    if (url->query() && !url->query()->empty())
        out.target += "?" + *url->query();
    return out;
}

}  // namespace corvane::websocket
