#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/remote_support/RemoteSession.h"
#include "Corvane_Agent/remote_support/RemoteSupportPromptVC.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {
class HardwareUtil;
}

// The one owner of remote-support sessions: takes every request of the server, keeps the consent
// option and the prompt's answer ("CurrentRemoteSupportOption", "CurrentRemoteSupportPromptOption"
// in the standard preferences), asks the user when the option says so, remembers till-reboot
// answers by the boot time, starts or refuses the waiting sessions, and raises the status-bar
// indicator and the notice "Your administrator has taken remote control of your device". The
// prompt goes through the window layer and the notices through the notification centre of
// Utility's neighbours.
//
// Thread-safety: the service and its sessions live on the service's serial queue (queue()), never
// on the main queue, which a stopped display can hold: only the prompt's window is presented there.
// handleRemoteSupportRequest(), handlePromptRequest(), setPromptStatus() and the prompt's answers
// (the RemoteSupportPromptVCDelegate members) may be called from any thread: they hop to the queue
// and return at once, in the order they were called. The option members, arrRemoteSupportSocketId()
// and peerIds() may be called from any thread. Every other member must be called on the queue.
namespace corvane::remote_support {

// The preference that lets sessions start without a notice.
inline constexpr const char* kSilentlyKey = "RemoteSupportSilently";

// The bytes of a text, as the message layers take them.
inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

enum class RemoteSupportOption { Allow, Deny, Prompt, AllowSilently };

std::string_view rawValue(RemoteSupportOption option);
std::optional<RemoteSupportOption> remoteSupportOptionFromRawValue(std::string_view raw);

struct RemoteServiceEnvironment {
    Clock* clock = &Clock::system();
    std::shared_ptr<RemoteSessionFactory> sessions;
    std::shared_ptr<RemoteSupportAppLauncher> launcher;
    // The resolution switch; none switches nothing.
    std::shared_ptr<const HardwareUtil> hardware;
    // The serial queue of the service and its sessions; none: the service makes one.
    std::shared_ptr<DispatchQueue> queue;
};

class RemoteService : public RemoteServiceJobs,
                      public RemoteSupportPrompt,
                      public RemoteSupportPromptVCDelegate,
                      public std::enable_shared_from_this<RemoteService> {
  public:
    using RemoteSupportPromptOptions = corvane::remote_support::RemoteSupportPromptOptions;
    using RemoteSupportPromptDisplayStatus = corvane::RemoteSupportPromptDisplayStatus;

    explicit RemoteService(RemoteServiceEnvironment environment);

    DispatchQueue& queue() const { return *queue_; }

    // Fields may be absent; a request without make or session id is ignored, unlogged.
    void handleRemoteSupportRequest(const std::optional<std::string>& make,
                                    const std::optional<std::string>& sessionId,
                                    const std::optional<std::string>& guid,
                                    const std::optional<std::string>& peerId,
                                    const std::optional<std::string>& roomId,
                                    const std::optional<std::string>& serverURL);
    void handlePromptRequest();
    void setPromptStatus(RemoteSupportPromptDisplayStatus status) override;

    // The job interface's number: 0 Allow, 1 Deny, 2 Prompt, 3 AllowSilently; any other number is
    // logged and ignored.
    void setRemoteSupportOption(int option) override;
    // Also forgets a till-reboot answer.
    void setRemoteSupportOption(RemoteSupportOption option);
    // A missing or unknown stored value is replaced by "Allow".
    RemoteSupportOption getCurrentRemoteSupportOption();
    // A missing or unknown stored value is replaced by "AllowThisTime".
    RemoteSupportPromptOptions getCurrentPromptOption();
    void setCurrentPromptOption(RemoteSupportPromptOptions option) override;

    void showPrompt();
    void startRemoteSupportSession() override;
    // `code`: "RS:PD" (refused) or "RS:PT" (timed out).
    void sendPromptResponse(const std::string& code) override;
    void setPromptStatusNow(RemoteSupportPromptDisplayStatus status) override;
    // Ensures the V2 session once the remote-support application runs.
    void createNextGenRemoteSocket(bool forPermission);
    // Forgets the V2 session object (before the application is launched anew or its session ends).
    void dropNextGenRemoteSocket();
    void removeAllPeerIds();

    // The sessions report: a V2 session started with consent or ended, a relay session ended, an
    // ended session's close or error event (it leaves every list).
    void addPeerId(const std::string& sessionId);
    // A terminal session started under `Allow`.
    void addRelaySessionId(const std::string& sessionId);
    // A session that waits for the prompt's answer (a terminal session under `Prompt`).
    void addConsentWaiter(const std::shared_ptr<RemoteSession>& session);
    // Whether the V2 link is open with a shell or screen in use.
    void setV2Remote(bool active) { v2Remote_ = active; }
    bool v2Remote() const { return v2Remote_; }
    void removePeerId(const std::string& sessionId);
    void removeRelaySessionId(const std::string& sessionId);
    void sessionEnded(const std::shared_ptr<RemoteSession>& session);

    RemoteSupportPromptDisplayStatus promptStatus() const { return promptStatus_; }
    const std::vector<std::shared_ptr<RemoteSession>>& promptRemoteSupportSocketObjects() const {
        return promptRemoteSupportSocketObjects_;
    }
    const std::vector<std::shared_ptr<RemoteSession>>& arrayRemoteSupportWebSocketObjects() const {
        return arrayRemoteSupportWebSocketObjects_;
    }
    std::vector<std::string> arrRemoteSupportSocketId() const {
        std::lock_guard lock(idsMutex_);
        return arrRemoteSupportSocketId_;
    }
    std::vector<std::string> peerIds() const {
        std::lock_guard lock(idsMutex_);
        return peerIds_;
    }
    std::shared_ptr<RemoteSession> nexGenRemoteSupportSocket() const {
        return nexGenRemoteSupportSocket_;
    }
    // Sessions that need no consent step (make "3"), kept until they end.
    const std::vector<std::shared_ptr<RemoteSession>>& directSessions() const {
        return directSessions_;
    }

  private:
    void handleRequestOnQueue(const std::string& make, const std::string& sessionId,
                              const std::optional<std::string>& guid, const std::string& peerId,
                              const std::string& roomId, const std::string& serverURL);
    // Runs `body` on the queue while the service lasts.
    void onQueue(std::function<void(RemoteService&)> body);
    void handlePromptRequestOnQueue();
    void startSessionsOnQueue();
    void sendPromptResponseOnQueue(const std::string& code);
    void createRemoteSupportSocket(const std::string& make, const std::string& sessionId,
                                   const std::string& serverURL, const std::string& guid,
                                   const std::string& roomId, const std::string& peerId);
    // Under `Allow`, a stale "RemoteSupportSilently" is cleared first; true when the indicator
    // and the notice may be raised.
    bool allowsNotice();
    void raiseIndicatorAndNotice();
    std::weak_ptr<RemoteSupportPromptVCDelegate> weakDelegate();

    const RemoteServiceEnvironment environment_;
    const std::shared_ptr<DispatchQueue> queue_;
    std::vector<std::shared_ptr<RemoteSession>> promptRemoteSupportSocketObjects_;
    std::vector<std::shared_ptr<RemoteSession>> arrayRemoteSupportWebSocketObjects_;
    std::vector<std::shared_ptr<RemoteSession>> directSessions_;
    // Written on the queue, read from any thread (the status menu asks whether a session is left).
    mutable std::mutex idsMutex_;
    std::vector<std::string> arrRemoteSupportSocketId_;  // guarded by idsMutex_
    std::vector<std::string> peerIds_;                   // guarded by idsMutex_
    std::shared_ptr<RemoteSession> nexGenRemoteSupportSocket_;
    RemoteSupportPromptDisplayStatus promptStatus_ = RemoteSupportPromptDisplayStatus::NotDisplayed;
    bool v2Remote_ = false;
};

}  // namespace corvane::remote_support
