#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DescriptorWatcher.h"

// One running agent: a later start hands its request ("reopen", or the address it was opened
// with) to the running one over a Unix socket and ends.
//
// Who is trusted: root and the console user, whose session shows the agent's windows (their
// desktop entry starts the later instance). The socket is 0600 and belongs to the console user,
// to root while there is none, so nobody else can connect; and since the owner may since have
// changed, each connection is also checked by the kernel's word on its peer (SO_PEERCRED) and any
// other is closed unread. A request is at most kMaxRequestBytes; what it says is only handed on,
// never run.
//
// Thread-safety: the handler runs on the server's thread, one request at a time.
// followConsoleUser() may be called from any thread. The destructor stops the serving and must
// not run on that thread.
namespace corvane::ui {

class SingleInstanceServer {
  public:
    static constexpr std::size_t kMaxRequestBytes = 4096;
    using Handler = std::function<void(const std::string& request)>;
    // The console user's uid; none when nobody is logged in at the console.
    using ConsoleUid = std::function<std::optional<uid_t>()>;

    // Listens at `socketPath` (its folder made 0755, a stale socket replaced), the socket given to
    // the console user. None when the socket cannot be made.
    static std::unique_ptr<SingleInstanceServer> listen(const std::filesystem::path& socketPath,
                                                        ConsoleUid consoleUid, Handler handler);
    ~SingleInstanceServer();
    SingleInstanceServer(const SingleInstanceServer&) = delete;
    SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

    // Gives the socket to the console user of now (to root when there is none); call when the
    // console user changes. False when it cannot.
    bool followConsoleUser();

  private:
    SingleInstanceServer(std::filesystem::path socketPath, int listenFd, ConsoleUid consoleUid,
                         Handler handler);
    void answer(int connection);

    const std::filesystem::path socketPath_;
    const int listenFd_;
    const ConsoleUid consoleUid_;
    const Handler handler_;
    std::unique_ptr<DescriptorWatcher> watcher_;
};

// What became of a request handed to the running agent.
enum class Handover {
    handed,
    // Nothing listens there (or the request cannot be sent): no agent runs.
    noAgent,
    // An agent listens, but its socket is not this user's to use: not the console user.
    refused,
};

// Hands `request` to the agent listening at `socketPath`.
Handover handToRunningInstance(const std::filesystem::path& socketPath, const std::string& request);

// The uid of a user name; none for "" or an unknown user.
std::optional<uid_t> uidOfUser(const std::string& userName);

}  // namespace corvane::ui
