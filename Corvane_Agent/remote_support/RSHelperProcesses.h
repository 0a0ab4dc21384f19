#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/dispatch/Clock.h"
#include "platform/workspace/Workspace.h"

// The viewer's process commands: "PS:LT" sends the list of running applications, "PS:KL" asks one
// of them to quit and "PS:KA" all of them but the remote-support application, each followed by
// the list one second later. Called on the session's queue; the later lists go out on that queue
// while the session lasts.
namespace corvane::remote_support {

// The running applications as the gzip-compressed, pretty-printed JSON array the viewer reads;
// the JSON itself when compression fails.
std::vector<std::uint8_t> getProcesses(workspace::Workspace& workspace);

// "PS:LT" (or "TM-PS:LT" on the V2 link) + the list's byte count + the list, to the session.
void sendProcessListOf(workspace::Workspace& workspace, RemoteReplies& replies,
                       FlutterSubMsgType subType, const std::string& peer);

class RSHelperProcesses : public ProcessCommands {
  public:
    // `ownProcess` is never asked to quit: the quit request is SIGTERM, which the agent obeys.
    RSHelperProcesses(std::shared_ptr<workspace::Workspace> workspace, Clock& clock,
                      pid_t ownProcess);
    void handleProcessCommand(const RemoteCommand& command, RemoteReplies& replies) override;

  private:
    void sendProcessList(RemoteReplies& replies, FlutterSubMsgType subType,
                         const std::string& peer);
    void sendProcessListLater(RemoteReplies& replies, FlutterSubMsgType subType,
                              const std::string& peer);

    const std::shared_ptr<workspace::Workspace> workspace_;
    Clock& clock_;
    const pid_t ownProcess_;
};

}  // namespace corvane::remote_support
