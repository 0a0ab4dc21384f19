#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/websocket/WebSocketTypes.h"

namespace corvane::websocket {

// What the opening handshake needs of an address: where to connect and the request's first
// fields. The library adds Sec-WebSocket-Key and the extension offer.
struct HandshakeRequest {
    std::string host;  // to connect to and to check the certificate against
    std::string port;
    bool tls = false;
    std::string target;      // request line: the path as written ("/" when empty) + "?" + query
    std::string hostHeader;  // host, + ":" + port unless the port is 80 or 443
    std::map<std::string, std::string> headers;  // the caller's fields and the client's own
};

// Builds the handshake of `request`; `invalidAddress` for no address, no host, a scheme other than
// "ws" and "wss" or a port that is not a number.
std::variant<HandshakeRequest, WebSocketError> buildHandshakeRequest(
    const WebSocketRequest& request, const std::vector<std::string>& subProtocols,
    const std::string& userAgent);

}  // namespace corvane::websocket
