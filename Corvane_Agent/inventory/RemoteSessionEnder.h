#pragma once

// What the analytics need of remote support: ending a running session when the agent quits or
// the usage stream is switched off.
//
// Thread-safety: may be called from any thread.
namespace corvane::inventory {

class RemoteSessionEnder {
  public:
    virtual ~RemoteSessionEnder() = default;
    // Ends a running remote-support session; with `terminateApp` also quits the remote-support
    // application.
    virtual void endNextGenRemoteSession(bool terminateApp) = 0;
};

}  // namespace corvane::inventory
