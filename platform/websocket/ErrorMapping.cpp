#include "platform/websocket/ErrorMapping.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/zlib/error.hpp>
#include <utility>

namespace corvane::websocket {

namespace {

namespace wserr = boost::beast::websocket;
using Kind = WebSocketError::Kind;

const std::pair<wserr::error, WebSocketError> kFrameErrors[] = {
    {wserr::error::bad_reserved_bits, {Kind::protocolError, "invalid extension"}},
    {wserr::error::bad_opcode, {Kind::protocolError, "invalid opcode"}},
    {wserr::error::bad_control_fragment, {Kind::protocolError, "unfinished control frame"}},
    {wserr::error::bad_masked_frame, {Kind::protocolError, "server sent masked frame"}},
    {wserr::error::bad_control_size,
     {Kind::protocolError, "invalid payload size for control frame"}},
    {wserr::error::bad_continuation,
     {Kind::protocolError, "continue frame is missing it's leader"}},
    {wserr::error::bad_data_frame,
     {Kind::protocolError, "only ping frames can be interlaced with fragments"}},
    {wserr::error::bad_close_size, {Kind::protocolError, "invalid payload size for close frame"}},
    {wserr::error::bad_close_code, {Kind::protocolError, "invalid status code for close frame"}},
    {wserr::error::bad_size, {Kind::protocolError, "invalid payload size"}},
    {wserr::error::bad_frame_payload, {Kind::payloadError, "invalid utf8"}},
    {wserr::error::bad_close_payload, {Kind::payloadError, "invalid utf8"}},
    {wserr::error::partial_deflate_block, {Kind::payloadError, "inflate"}},
    {wserr::error::message_too_big, {Kind::memory, ""}},
};

}  // namespace

WebSocketError networkError(const boost::system::error_code& ec) {
    return {Kind::network, ec.message()};
}

WebSocketError frameError(const boost::system::error_code& ec) {
    for (const auto& [code, error] : kFrameErrors) {
        if (ec == code)
            return error;
    }
    if (ec.category() ==
        boost::beast::zlib::make_error_code(boost::beast::zlib::error::need_buffers).category()) {
        return {Kind::payloadError, "inflate"};
    }
    return networkError(ec);
}

std::optional<int> failureCloseCode(const WebSocketError& error) {
    switch (error.kind) {
        case Kind::protocolError:
            return 1002;
        case Kind::payloadError:
            return 1007;
        case Kind::memory:
            return 1009;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> failureCloseReason(int code) {
    switch (code) {
        case 1002:
            return "Protocol error";
        case 1007:
            return "Payload error";
        default:
            return std::nullopt;
    }
}

bool isPeerGone(const boost::system::error_code& ec) {
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
           ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace corvane::websocket
