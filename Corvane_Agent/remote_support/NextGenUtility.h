#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/remote_support/NextGenMessages.h"
#include "Corvane_Agent/remote_support/RemoteSession.h"
#include "platform/asuser/UserTaskRunner.h"
#include "platform/dispatch/Clock.h"

namespace corvane {
class HardwareUtil;
class HelperProxySource;
namespace process {
class ListeningSockets;
class PinnedProcess;
class ProcessRunner;
}  // namespace process
namespace workspace {
class Workspace;
struct RunningApplication;
}  // namespace workspace
namespace remote_support {
class RemoteService;
}
}  // namespace corvane

// The local remote-support application ("V2"): its control and its wire format.
//
// Control: the application runs from the agent's bundle as the console user, who owns its log
// folder (the data folder's "Logs/RemoteSupport", 0755) where it writes its port file. The agent
// kills it at start-up and launches it again while the screen-recording permission is unknown,
// launches or reuses it for each V2 request, finds its port with "lsof" through the helper tool and
// kills it when a V2 session ends. The link carries the viewer's commands, which the agent carries
// out as root: a listener is taken only when the kernel says that it belongs to the bundle's
// runner (a root-owned program that others cannot change) or to the engine that runner started,
// running as the console user. A name in lsof's text proves nothing, since any user can start a
// program under any name; nor does the program file, since the user can start the runner with a
// listening socket of their own and take it back. So the link talks only to the runner this
// object launched: held by a pidfd, and checked against the connected socket's other end before
// anything is sent (refusalOfLinkPeer).
//
// Every frame is the Base64 text of the AES-256-CBC (PKCS#7) ciphertext of an envelope's JSON text
// {"msgID", "type", "subType", "payload"}, whose payload is itself a JSON text. Key and IV are
// AgentConfig's "RemoteSupportKey" and "RemoteSupportIV" (Base64 of 32 and 16 bytes), read at each
// call; the application holds the same values. The cipher has no MAC and a fixed IV: the
// application speaks it, and only over a loopback link.
//
// Thread-safety: the static members are pure apart from their log lines; any thread. Of the
// control, launchRemoteSupportApp() and endNextGenRemoteSession() run on the consent service's
// queue (RemoteService::queue(), they use the service); the others may run on any thread. The
// launched runner is guarded by a mutex.
namespace corvane::remote_support {

struct NextGenEnvironment {
    Clock* clock = &Clock::system();
    std::shared_ptr<HelperProxySource> helper;
    // Runs "/bin/kill" as the agent's own user.
    std::shared_ptr<process::ProcessRunner> processes;
    std::shared_ptr<workspace::Workspace> workspace;
    // The user at the console; "" for none.
    std::function<std::string()> consoleUser;
    // Whether a user other than the login window and root is logged in.
    std::function<bool()> isSessionActive;
    // The consent service, whose V2 session object this ensures and drops; none: nothing to do.
    std::function<std::shared_ptr<RemoteService>()> service;
    // The resolution switch; none switches nothing.
    std::shared_ptr<const HardwareUtil> hardware;
    std::function<std::string()> currentResolution;
    // Where the application lies; by default under the root folder.
    std::string applicationBundle;
    // Who listens on a port; none: the kernel's tables under /proc.
    std::shared_ptr<process::ListeningSockets> listeners;
    // Signals the launched runner as its user; none: the runner is left running.
    std::shared_ptr<asuser::UserTaskRunner> userTasks;
};

// Why the listener on TCP `port` is not the remote-support runner of `bundle` (its program
// "Contents/MacOS/" + the bundle's name without ".app", owned by root and writable by nobody else)
// or the engine that runner started, running as `user`; none when it is. Every process that
// listens there must be so.
std::optional<std::string> runnerListenerRefusal(const std::string& port, const std::string& user,
                                                 const std::filesystem::path& bundle,
                                                 process::ListeningSockets& listeners);

class NextGenUtility : public RemoteSupportAppLauncher,
                       public std::enable_shared_from_this<NextGenUtility> {
  public:
    explicit NextGenUtility(NextGenEnvironment environment);

    // Kills the running application, prepares its log folder and, while the permission is
    // unknown and a user is logged in, has the consent service's queue launch it (this object is
    // held by a shared_ptr).
    void checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission);
    // The service's queue. Reuses the running application (reconnecting or creating the V2
    // session), or launches it as the console user and creates a fresh V2 session at once, which
    // connects once the application has written its port file anew: that is looked for on the
    // clock, off this thread, while the launched runner runs and at most kPortFileWait; after a
    // failed launch not at all.
    void launchRemoteSupportApp(bool forPermission) override;
    // `completion` runs once: with the port, or "" when there is no console user, no helper, no
    // lookup or no listener of the console user that is the runner's (each other listener named
    // so is refused with a log line).
    void getUnusedPortFromFile(const std::function<void(const std::string&)>& completion);
    // "/bin/kill -9 pid" as the agent's user; 1 s on the clock after a success.
    void killProcess(pid_t pid);
    // Ends the running copies of the application that this agent launches.
    void killRunningApplication(const std::string& bundleIdentifier);
    // The service's queue. Restores the resolution, forgets the V2 peers and session and, with
    // `terminate`, kills the application: the console user's copies, and the runner this object
    // launched when it still runs, as it does once its user has left the console (a log-out
    // leaves the user's processes running, and they are no longer the console user's).
    void endNextGenRemoteSession(bool terminate);
    // Why the other end of the connected loopback `socket` is not the runner this object last
    // launched (held by its pidfd, still running) or a child of it; none when it is. Any thread.
    std::optional<std::string> refusalOfLinkPeer(int socket) const;

    enum CryptOperation { encrypt = 0, decrypt = 1 };

    // Encrypting takes plain text and gives Base64 ciphertext; decrypting the reverse. Absent when
    // the input is not Base64, the key or IV do not decode to 32 and 16 bytes, the cipher fails or
    // the deciphered bytes are not UTF-8.
    static std::optional<std::string> crypt(CryptOperation operation, std::string_view text);

    // The envelope's JSON text for a message the agent sends: "msgID" a fresh upper-case UUID and
    // `payloadJson` inside it as a string.
    static std::string makeEnvelope(FlutterMsgType type, FlutterSubMsgType subType,
                                    const std::string& payloadJson);

    // A deciphered envelope decoded into what the session dispatches on; never throws.
    static DecodedV2Message parseV2MessagesDict(const std::string& message);

    // The port on which `username`'s remote-support application listens, from the lines of
    // "lsof -i -nP": only lines naming "Corvane" and "LISTEN" whose third column is `username`;
    // the port follows the last ":" of the last column that holds one.
    static std::optional<std::string> getPortFromResults(const std::vector<std::string>& lines,
                                                         const std::string& username);
    // The same, taking only a port that `accepted` takes.
    static std::optional<std::string> getPortFromResults(
        const std::vector<std::string>& lines, const std::string& username,
        const std::function<bool(const std::string& port)>& accepted);

  private:
    // A launched runner's port file, looked for until it appears, the runner ends or the deadline
    // passes; then the session made for that launch connects, unless it has been replaced.
    struct PortFileWait {
        std::filesystem::path portFile;
        std::shared_ptr<const process::PinnedProcess> runner;
        std::weak_ptr<RemoteSession> session;
        Clock::TimePoint deadline;
    };
    void awaitPortFile(PortFileWait wait);

    bool applicationRuns();
    // SIGKILL to the runner launched last, through its pidfd and with its user's rights; nothing
    // when none was launched or it has ended.
    void killLaunchedRunner();
    std::filesystem::path applicationBundle() const;
    // The identifier alone would also take a copy in another bundle, which this agent neither
    // started nor can reach through its log folder.
    bool isOwnApplication(const workspace::RunningApplication& application,
                          const std::string& bundleIdentifier) const;

    const NextGenEnvironment environment_;
    mutable std::mutex mutex_;
    // The runner this object launched last; none before a launch.
    std::shared_ptr<const process::PinnedProcess> runner_;  // guarded by mutex_
};

}  // namespace corvane::remote_support
