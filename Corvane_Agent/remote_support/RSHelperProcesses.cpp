#include "Corvane_Agent/remote_support/RSHelperProcesses.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/defaults/BundleInfo.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::remote_support {
namespace {

// gzip framing (window bits 15 + 16) at the compressor's default level.
std::optional<std::vector<std::uint8_t>> gzipProcessList(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> compressed(deflateBound(&stream, text.size()) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int result = deflate(&stream, Z_FINISH);
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    return compressed;
}

// The process identifier after the code; none unless the rest is a decimal 32-bit number.
std::optional<pid_t> pidAfterCode(const std::string& text) {
    const char* begin = text.data() + 5;
    const char* end = text.data() + text.size();
    std::int32_t pid = 0;
    const auto [last, error] = std::from_chars(begin, end, pid);
    if (begin == end || error != std::errc{} || last != end) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

std::vector<std::uint8_t> getProcesses(workspace::Workspace& workspace) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& application : workspace.runningApplications()) {
        const auto identifier = bundleInfoText(application.executable, "CFBundleIdentifier");
        list.push_back({
            {"name", application.localizedName.empty() ? nlohmann::json()
                                                       : nlohmann::json(application.localizedName)},
            {"packageName", identifier ? nlohmann::json(*identifier) : nlohmann::json()},
            {"pid", application.processIdentifier},
            {"type", "None"},
        });
    }
    std::string text;
    try {
        text = list.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        LOG_INFO(std::string("Process list not serialised: ") + error.what());
        return {};
    }
    if (auto compressed = gzipProcessList(text)) {
        return std::move(*compressed);
    }
    LOG_INFO("Process list not compressed: the compressor failed");
    return {text.begin(), text.end()};
}

void sendProcessListOf(workspace::Workspace& workspace, RemoteReplies& replies,
                       FlutterSubMsgType subType, const std::string& peer) {
    const auto list = getProcesses(workspace);
    const bool nextGen = replies.isNextGen();
    char count[32];
    std::snprintf(count, sizeof count, "%05zu", list.size());
    const std::string header = std::string(nextGen ? "TM-PS:LT" : "PS:LT") + count;
    std::vector<std::uint8_t> message(header.begin(), header.end());
    message.insert(message.end(), list.begin(), list.end());
    if (nextGen) {
        replies.sendMessage(FlutterMsgType::RemoteSupport, subType, peer, "TM-PS:LT", message);
    } else {
        replies.sendBinary(message);
    }
}

RSHelperProcesses::RSHelperProcesses(std::shared_ptr<workspace::Workspace> workspace, Clock& clock,
                                     pid_t ownProcess)
    : workspace_(std::move(workspace)), clock_(clock), ownProcess_(ownProcess) {}

void RSHelperProcesses::handleProcessCommand(const RemoteCommand& command, RemoteReplies& replies) {
    if (command.code == "PS:LT") {
        sendProcessList(replies, command.subType, command.peer);
    } else if (command.code == "PS:KL") {
        const auto pid = pidAfterCode(command.text);
        if (pid && *pid != ownProcess_) {
            for (const auto& application : workspace_->runningApplications()) {
                if (application.processIdentifier == *pid) {
                    workspace_->terminate(application);
                    break;
                }
            }
        }
        sendProcessListLater(replies, command.subType, command.peer);
    } else if (command.code == "PS:KA") {
        for (const auto& application : workspace_->runningApplications()) {
            const auto identifier = bundleInfoText(application.executable, "CFBundleIdentifier");
            if (application.processIdentifier != ownProcess_ &&
                identifier.value_or("") != limits::kRemoteSupportBundleIdentifier) {
                workspace_->terminate(application);
            }
        }
        sendProcessListLater(replies, command.subType, command.peer);
    }
}

void RSHelperProcesses::sendProcessList(RemoteReplies& replies, FlutterSubMsgType subType,
                                        const std::string& peer) {
    sendProcessListOf(*workspace_, replies, subType, peer);
}

void RSHelperProcesses::sendProcessListLater(RemoteReplies& replies, FlutterSubMsgType subType,
                                             const std::string& peer) {
    const auto queue = replies.repliesQueue();
    if (!queue) {
        return;
    }
    // Holds the workspace, not this handler; sends only while the session lasts, on its queue.
    queue->asyncAfter(clock_, limits::kProcessListResendDelay,
                      [workspace = workspace_, later = replies.laterReplies(), subType, peer] {
                          if (const auto session = later.lock()) {
                              sendProcessListOf(*workspace, *session, subType, peer);
                          }
                      });
}

}  // namespace corvane::remote_support
