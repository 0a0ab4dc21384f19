#include "Corvane_Agent/remote_support/RemoteService.h"

#include <algorithm>
#include <array>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "Corvane_Agent/remote_support/RemoteSupportNotices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane::remote_support {
namespace {

constexpr std::array<std::pair<RemoteSupportOption, std::string_view>, 4> kOptionNames{{
    {RemoteSupportOption::Allow, "Allow"},
    {RemoteSupportOption::Deny, "Deny"},
    {RemoteSupportOption::Prompt, "Prompt"},
    {RemoteSupportOption::AllowSilently, "AllowSilently"},
}};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void sendText(RemoteSession& session, const std::string& text) {
    session.sendMessage(FlutterMsgType::RemoteSupport, FlutterSubMsgType::RemoteSupportFileMessage,
                        session.peerId(), text, bytesOf(text));
}

}  // namespace

std::string_view rawValue(RemoteSupportOption option) {
    return kOptionNames[static_cast<std::size_t>(option)].second;
}

std::optional<RemoteSupportOption> remoteSupportOptionFromRawValue(std::string_view raw) {
    for (const auto& [option, name] : kOptionNames) {
        if (name == raw) {
            return option;
        }
    }
    return std::nullopt;
}

RemoteService::RemoteService(RemoteServiceEnvironment environment)
    : environment_(std::move(environment)),
      queue_(environment_.queue ? environment_.queue : DispatchQueue::serial("remote support")) {}

void RemoteService::onQueue(std::function<void(RemoteService&)> body) {
    queue_->async([weak = serviceWeak(*this), body = std::move(body)] {
        if (const auto self = weak.lock()) {
            body(*self);
        }
    });
}

std::weak_ptr<RemoteSupportPromptVCDelegate> RemoteService::weakDelegate() {
    return std::static_pointer_cast<RemoteSupportPromptVCDelegate>(shared_from_this());
}

void RemoteService::handleRemoteSupportRequest(const std::optional<std::string>& make,
                                               const std::optional<std::string>& sessionId,
                                               const std::optional<std::string>& guid,
                                               const std::optional<std::string>& peerId,
                                               const std::optional<std::string>& roomId,
                                               const std::optional<std::string>& serverURL) {
    if (!make || !sessionId) {
        return;
    }
    onQueue([make = *make, sessionId = *sessionId, guid, peerId = peerId.value_or(""),
             roomId = roomId.value_or(""),
             serverURL = serverURL.value_or("")](RemoteService& self) {
        self.handleRequestOnQueue(make, sessionId, guid, peerId, roomId, serverURL);
    });
}

void RemoteService::handleRequestOnQueue(const std::string& make, const std::string& sessionId,
                                         const std::optional<std::string>& guid,
                                         const std::string& peerId, const std::string& roomId,
                                         const std::string& serverURL) {
    if (make == "3") {
        if (!guid || guid->empty()) {
            LOG_INFO("Remote support request without a socket guid: " + sessionId);
            return;
        }
        directSessions_.push_back(environment_.sessions->makeRelaySession(make, sessionId, *guid));
        return;
    }
    if (make == "4") {
        if (peerIds_.empty()) {
            promptStatus_ = RemoteSupportPromptDisplayStatus::NotDisplayed;
        }
        createRemoteSupportSocket(make, sessionId, serverURL, guid.value_or(""), roomId, peerId);
        if (allowsNotice() && !contains(peerIds_, sessionId)) {
            raiseIndicatorAndNotice();
        }
        return;
    }
    std::erase_if(promptRemoteSupportSocketObjects_,
                  [&](const auto& waiter) { return waiter->sessionId() != sessionId; });
    if (promptRemoteSupportSocketObjects_.empty()) {
        promptStatus_ = RemoteSupportPromptDisplayStatus::NotDisplayed;
    }
    createRemoteSupportSocket(make, sessionId, serverURL, guid.value_or(""), roomId, peerId);
    if (allowsNotice() && !contains(arrRemoteSupportSocketId_, sessionId)) {
        addRelaySessionId(sessionId);
        raiseIndicatorAndNotice();
    }
}

bool RemoteService::allowsNotice() {
    if (getCurrentRemoteSupportOption() != RemoteSupportOption::Allow) {
        return false;
    }
    // Left over from a refusal, a time-out or a silent start, it would hide that control was
    // taken under `Allow`.
    UserDefaults::standard().set(kSilentlyKey, std::string());
    return true;
}

void RemoteService::raiseIndicatorAndNotice() {
    postStatusBarIconChange(*this, true);
    requestRemoteControlNotice();
}

void RemoteService::createRemoteSupportSocket(const std::string& make, const std::string& sessionId,
                                              const std::string& serverURL, const std::string& guid,
                                              const std::string& roomId,
                                              const std::string& peerId) {
    if (peerIds_.empty()) {
        if (environment_.hardware) {
            environment_.hardware->setScreenForOriginalResolution(
                Utility::shared().currentResolution());
        }
        nexGenRemoteSupportSocket_.reset();
    }
    if (make == "4") {
        environment_.launcher->launchRemoteSupportApp(false);
        if (nexGenRemoteSupportSocket_) {
            nexGenRemoteSupportSocket_->setForGettingNextGenRemotePermisson(false);
            nexGenRemoteSupportSocket_->handleNextGenRequest(make, serverURL, sessionId, roomId,
                                                             peerId);
        }
        return;
    }
    auto session = environment_.sessions->makeRelaySession(make, sessionId, guid);
    promptRemoteSupportSocketObjects_.push_back(session);
    arrayRemoteSupportWebSocketObjects_.push_back(std::move(session));
}

void RemoteService::createNextGenRemoteSocket(bool forPermission) {
    const auto isNextGen = [](const auto& session) {
        return session->remoteVersion() == RemoteVersions::NewRemoteV2;
    };
    std::erase_if(arrayRemoteSupportWebSocketObjects_, isNextGen);
    std::erase_if(promptRemoteSupportSocketObjects_, isNextGen);
    if (nexGenRemoteSupportSocket_) {
        nexGenRemoteSupportSocket_->setForGettingNextGenRemotePermisson(false);
        nexGenRemoteSupportSocket_->initNextGenRemote();
    } else {
        nexGenRemoteSupportSocket_ =
            environment_.sessions->makeNextGenSession("", "", "", "", "", true, forPermission);
    }
    arrayRemoteSupportWebSocketObjects_.push_back(nexGenRemoteSupportSocket_);
    promptRemoteSupportSocketObjects_.push_back(nexGenRemoteSupportSocket_);
}

void RemoteService::setRemoteSupportOption(int option) {
    if (option < 0 || option >= static_cast<int>(kOptionNames.size())) {
        LOG_WARN("Unknown remote support option: " + std::to_string(option));
        return;
    }
    setRemoteSupportOption(static_cast<RemoteSupportOption>(option));
}

void RemoteService::setRemoteSupportOption(RemoteSupportOption option) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set("CurrentRemoteSupportOption", std::string(rawValue(option)));
    defaults.set("CurrentRemoteSupportPromptOption",
                 std::string(rawValue(RemoteSupportPromptOptions::AllowThisTime)));
}

RemoteSupportOption RemoteService::getCurrentRemoteSupportOption() {
    UserDefaults& defaults = UserDefaults::standard();
    if (const auto stored = defaults.string("CurrentRemoteSupportOption")) {
        if (const auto option = remoteSupportOptionFromRawValue(*stored)) {
            return *option;
        }
    }
    defaults.set("CurrentRemoteSupportOption", std::string(rawValue(RemoteSupportOption::Allow)));
    return RemoteSupportOption::Allow;
}

RemoteSupportPromptOptions RemoteService::getCurrentPromptOption() {
    UserDefaults& defaults = UserDefaults::standard();
    if (const auto stored = defaults.string("CurrentRemoteSupportPromptOption")) {
        if (const auto option = promptOptionFromRawValue(*stored)) {
            return *option;
        }
    }
    setCurrentPromptOption(RemoteSupportPromptOptions::AllowThisTime);
    return RemoteSupportPromptOptions::AllowThisTime;
}

void RemoteService::setCurrentPromptOption(RemoteSupportPromptOptions option) {
    UserDefaults::standard().set("CurrentRemoteSupportPromptOption", std::string(rawValue(option)));
}

void RemoteService::setPromptStatus(RemoteSupportPromptDisplayStatus status) {
    onQueue([status](RemoteService& self) { self.promptStatus_ = status; });
}

// The prompt answers on the main thread; its answers join the service's other events in order.
void RemoteService::setPromptStatusNow(RemoteSupportPromptDisplayStatus status) {
    setPromptStatus(status);
}

void RemoteService::handlePromptRequest() {
    onQueue([](RemoteService& self) { self.handlePromptRequestOnQueue(); });
}

void RemoteService::handlePromptRequestOnQueue() {
    if (promptStatus_ != RemoteSupportPromptDisplayStatus::NotDisplayed) {
        return;
    }
    if (!hasRebootedSinceLastCheck()) {
        switch (getCurrentPromptOption()) {
            case RemoteSupportPromptOptions::AllowTillReboot:
                startSessionsOnQueue();
                return;
            case RemoteSupportPromptOptions::DenyTillReboot:
                sendPromptResponseOnQueue("RS:PD");
                return;
            default:
                break;
        }
    }
    showPrompt();
}

void RemoteService::showPrompt() {
    LOG_INFO("showPrompt ===> got called");
    showRemoteSupportPrompt(Utility::shared().neighbours().windows, *environment_.clock,
                            weakDelegate());
}

void RemoteService::startRemoteSupportSession() {
    onQueue([](RemoteService& self) { self.startSessionsOnQueue(); });
}

void RemoteService::startSessionsOnQueue() {
    UserDefaults::standard().set(kSilentlyKey, std::string());
    postStatusBarIconChange(*this, true);
    requestRemoteControlNotice();
    const auto sessions = arrayRemoteSupportWebSocketObjects_;
    for (const auto& session : sessions) {
        if (!session->hasWebSocket()) {
            continue;
        }
        if (session->remoteVersion() == RemoteVersions::NewRemoteV2 && environment_.hardware) {
            environment_.hardware->setScreenForRemoteForM1AndM2Macs(
                std::string(limits::kRemoteResolution));
        }
        // A relay session answers "SE:NO" itself, or starts a terminal session's shell.
        session->startRemoteNow(true);
    }
}

void RemoteService::sendPromptResponse(const std::string& code) {
    onQueue([code](RemoteService& self) { self.sendPromptResponseOnQueue(code); });
}

void RemoteService::sendPromptResponseOnQueue(const std::string& code) {
    UserDefaults::standard().set(kSilentlyKey, std::string(kSilentlyKey));
    const auto sessions = promptRemoteSupportSocketObjects_;
    for (const auto& session : sessions) {
        if (!session->hasWebSocket()) {
            continue;
        }
        if (session->remoteVersion() == RemoteVersions::NewRemoteV2) {
            session->startRemoteNow(false);
            sendText(*session, "FI-" + code);
        } else {
            sendText(*session, code);
            session->startRemoteNow(false);
        }
    }
}

void RemoteService::addPeerId(const std::string& sessionId) {
    if (!contains(peerIds_, sessionId)) {
        std::lock_guard lock(idsMutex_);
        peerIds_.push_back(sessionId);
    }
}

void RemoteService::addRelaySessionId(const std::string& sessionId) {
    if (!contains(arrRemoteSupportSocketId_, sessionId)) {
        std::lock_guard lock(idsMutex_);
        arrRemoteSupportSocketId_.push_back(sessionId);
    }
}

void RemoteService::addConsentWaiter(const std::shared_ptr<RemoteSession>& session) {
    promptRemoteSupportSocketObjects_.push_back(session);
    arrayRemoteSupportWebSocketObjects_.push_back(session);
}

void RemoteService::removePeerId(const std::string& sessionId) {
    std::lock_guard lock(idsMutex_);
    std::erase(peerIds_, sessionId);
}

void RemoteService::removeAllPeerIds() {
    std::lock_guard lock(idsMutex_);
    peerIds_.clear();
}

void RemoteService::dropNextGenRemoteSocket() {
    nexGenRemoteSupportSocket_.reset();
}

void RemoteService::removeRelaySessionId(const std::string& sessionId) {
    std::lock_guard lock(idsMutex_);
    std::erase(arrRemoteSupportSocketId_, sessionId);
}

void RemoteService::sessionEnded(const std::shared_ptr<RemoteSession>& session) {
    std::erase(promptRemoteSupportSocketObjects_, session);
    std::erase(arrayRemoteSupportWebSocketObjects_, session);
    std::erase(directSessions_, session);
}

}  // namespace corvane::remote_support
