#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/dispatch/DispatchQueue.h"

// The replies a service handler gives, recorded: binary frames and transport messages, in order.
namespace corvane::remote_support::testing {

class RecordedReplies : public RemoteReplies, public std::enable_shared_from_this<RecordedReplies> {
  public:
    struct Reply {
        bool binary = false;
        FlutterMsgType type = FlutterMsgType::FlutterGenericMessage;
        FlutterSubMsgType subType = FlutterSubMsgType::FlutterGenericSubMessage;
        std::string peer;
        std::string code;
        std::string data;
    };

    explicit RecordedReplies(bool nextGen) : nextGen_(nextGen) {}
    bool isNextGen() const override { return nextGen_; }
    void sendBinary(const std::vector<std::uint8_t>& bytes) override {
        replies.push_back({true, {}, {}, {}, {}, std::string(bytes.begin(), bytes.end())});
    }
    void sendMessage(FlutterMsgType type, FlutterSubMsgType subType, const std::string& peerId,
                     const std::string& code, const std::vector<std::uint8_t>& data) override {
        replies.push_back(
            {false, type, subType, peerId, code, std::string(data.begin(), data.end())});
    }
    std::weak_ptr<RemoteReplies> laterReplies() override { return shared_from_this(); }
    std::shared_ptr<DispatchQueue> repliesQueue() override { return queue; }

    std::vector<Reply> replies;
    // Where later answers come; a test drains it before it reads them.
    const std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("recorded replies");

  private:
    const bool nextGen_;
};

inline RemoteCommand serviceCommand(
    const std::string& text, const std::string& peer = "",
    FlutterSubMsgType subType = FlutterSubMsgType::RemoteSupportMessageRequest) {
    RemoteCommand command;
    command.type = FlutterMsgType::RemoteSupport;
    command.subType = subType;
    command.peer = peer;
    command.text = text;
    command.code = text.size() >= 5 ? text.substr(0, 5) : "";
    command.bytes.assign(text.begin(), text.end());
    return command;
}

}  // namespace corvane::remote_support::testing
