#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The layer between the WebSocket library and the connection. The library answers a failed frame
// and the peer's close frame on its own, with a close frame that carries only a status code; this
// layer gives such a frame its reason before it goes out. Everything else passes unchanged.
namespace corvane::websocket {

template <class Next>
class CloseReasonStream {
  public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    // The reason for a close frame of `code` that the library wrote without one; none leaves the
    // frame as it is. Called on the connection thread.
    std::function<std::optional<std::string>(std::uint16_t code)> reasonFor;

    template <class... Args>
    explicit CloseReasonStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class MutableBuffers, class ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
        return next_.async_read_some(buffers, std::forward<ReadToken>(token));
    }

    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        auto frame = std::make_shared<std::vector<std::uint8_t>>();
        const std::size_t written = boost::asio::buffer_size(buffers);
        if (!withReason(buffers, *frame)) {
            frame.reset();
        }
        return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
            [this, written, frame](auto handler, const ConstBuffers& original) {
                if (!frame) {
                    next_.async_write_some(original, std::move(handler));
                    return;
                }
                // The longer frame goes out whole; the library is told its own bytes went.
                boost::asio::async_write(next_, boost::asio::buffer(*frame),
                                         [handler = std::move(handler), frame, written](
                                             boost::beast::error_code ec, std::size_t) mutable {
                                             std::move(handler)(ec, ec ? 0 : written);
                                         });
            },
            token, buffers);
    }

  private:
    // A masked close frame of a status code alone, as the library writes its answers: the frame
    // again with the reason after the code; false for any other bytes or without a reason.
    template <class ConstBuffers>
    bool withReason(const ConstBuffers& buffers, std::vector<std::uint8_t>& frame) const {
        constexpr std::size_t kCodeOnlyFrame = 2 + 4 + 2;  // header, masking key, code
        constexpr std::size_t kLongestReason = 125 - 2;    // a control frame's payload, less code
        if (!reasonFor || boost::asio::buffer_size(buffers) != kCodeOnlyFrame) {
            return false;
        }
        std::uint8_t bytes[kCodeOnlyFrame];
        boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
        if (bytes[0] != 0x88 || bytes[1] != (0x80 | 2)) {
            return false;
        }
        const std::uint8_t* mask = bytes + 2;
        const auto code =
            static_cast<std::uint16_t>((bytes[6] ^ mask[0]) << 8 | (bytes[7] ^ mask[1]));
        auto reason = reasonFor(code);
        if (!reason || reason->empty()) {
            return false;
        }
        reason->resize(std::min(reason->size(), kLongestReason));
        frame.assign(bytes, bytes + 6);
        frame[1] = static_cast<std::uint8_t>(0x80 | (2 + reason->size()));
        std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(code >> 8),
                                          static_cast<std::uint8_t>(code & 0xFF)};
        payload.insert(payload.end(), reason->begin(), reason->end());
        for (std::size_t i = 0; i < payload.size(); ++i) {
            frame.push_back(payload[i] ^ mask[i % 4]);
        }
        return true;
    }

    Next next_;
};

// The library ends a connection through its lowest layers; this layer has nothing of its own to
// end.
template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, CloseReasonStream<Next>& stream,
                    TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

template <class Next>
void teardown(boost::beast::role_type role, CloseReasonStream<Next>& stream,
              boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

}  // namespace corvane::websocket
