#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "tests/support/Eventually.h"

namespace corvane::remote_support::testing {

// What a file service sent back to its session.
struct RecordedFileReplies : RemoteReplies {
    bool nextGen = false;
    std::vector<std::string> frames;
    struct Message {
        std::string peer, code;
        std::vector<std::uint8_t> data;
    };
    std::vector<Message> messages;
    // Peer, GUID, location and, for a failure, the cause.
    std::vector<std::vector<std::string>> downloads;

    bool isNextGen() const override { return nextGen; }
    void sendBinary(const std::vector<std::uint8_t>& bytes) override {
        frames.emplace_back(bytes.begin(), bytes.end());
    }
    void sendMessage(FlutterMsgType, FlutterSubMsgType, const std::string& peerId,
                     const std::string& code, const std::vector<std::uint8_t>& data) override {
        messages.push_back({peerId, code, data});
    }
    void sendDownloadResponse(const std::string& peerId, const std::string& requestGuid,
                              const std::string& location) override {
        downloads.push_back({peerId, requestGuid, location, ""});
    }
    void sendDownloadFailure(const std::string& peerId, const std::string& requestGuid,
                             const std::string& cause) override {
        downloads.push_back({peerId, requestGuid, "", cause});
    }
};

// Undoes gzip framing; "" when the bytes are not gzip.
inline std::string gunzipped(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return "";
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::string out;
    char buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "";
}

// The answer to a listing, mkdir or rm that was not carried out, as the viewer gets it.
inline nlohmann::json failedListing(const std::string& cause) {
    return {{"params",
             {{"archives", nlohmann::json::array()},
              {"dotFiles", true},
              {"extract", nlohmann::json::array()},
              {"uplMaxSize", "10M"},
              {"url", ""}}},
            {"disabled", nlohmann::json::array()},
            {"cwd", nlohmann::json::object()},
            {"cdc", nlohmann::json::array()},
            {"contenttype", "Json"},
            {"error", cause}};
}

using corvane::testing::eventually;

}  // namespace corvane::remote_support::testing
