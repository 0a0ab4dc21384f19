#include "platform/websocket/WebSocketTypes.h"

namespace corvane::websocket {

std::string WebSocketError::description() const {
    const auto with = [this](const char* name) { return std::string(name) + "(" + text + ")"; };
    switch (kind) {
        case Kind::network:
            return with("Network");
        case Kind::libraryError:
            return with("LibraryError");
        case Kind::payloadError:
            return with("PayloadError");
        case Kind::protocolError:
            return with("ProtocolError");
        case Kind::invalidResponse:
            return with("InvalidResponse");
        case Kind::invalidCompressionOptions:
            return with("InvalidCompressionOptions");
        case Kind::memory:
            return "Memory";
        case Kind::needMoreInput:
            return "NeedMoreInput";
        case Kind::invalidHeader:
            return "InvalidHeader";
        case Kind::invalidAddress:
            return "InvalidAddress";
    }
    return {};
}

}  // namespace corvane::websocket
