#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/remote_support/RemoteSupportNotices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane::remote_support::testing {

// Records what the service asks of a session, as one line per call.
class RecordingSession : public RemoteSession {
  public:
    RecordingSession(RemoteVersions version, std::string sessionId, std::string peerId,
                     std::shared_ptr<std::vector<std::string>> journal)
        : version_(version),
          sessionId_(std::move(sessionId)),
          peerId_(std::move(peerId)),
          journal_(std::move(journal)) {}

    RemoteVersions remoteVersion() const override { return version_; }
    std::string sessionId() const override { return sessionId_; }
    std::string peerId() const override { return peerId_; }
    bool hasWebSocket() const override { return socket; }
    void setForGettingNextGenRemotePermisson(bool value) override { forPermission = value; }
    void initNextGenRemote() override { note("initNextGenRemote"); }
    void handleNextGenRequest(const std::string& make, const std::string& serverURL,
                              const std::string& sessionId, const std::string& roomId,
                              const std::string& peerId) override {
        note("handleNextGenRequest " + make + "|" + serverURL + "|" + sessionId + "|" + roomId +
             "|" + peerId);
    }
    void startRemoteNow(bool granted) override {
        note(std::string("startRemoteNow ") + (granted ? "true" : "false"));
    }
    void sendMessage(FlutterMsgType, FlutterSubMsgType, const std::string& peerId,
                     const std::string& text, const std::vector<unsigned char>& data) override {
        EXPECT_EQ(std::string(data.begin(), data.end()), text);
        note("sendMessage " + peerId + " " + text);
    }

    bool socket = true;
    bool forPermission = true;

  private:
    void note(const std::string& line) { journal_->push_back(sessionId_ + ": " + line); }

    const RemoteVersions version_;
    const std::string sessionId_;
    const std::string peerId_;
    const std::shared_ptr<std::vector<std::string>> journal_;
};

class RecordingSessionFactory : public RemoteSessionFactory {
  public:
    std::shared_ptr<RemoteSession> makeRelaySession(const std::string& make,
                                                    const std::string& sessionId,
                                                    const std::string& guid) override {
        made.push_back("relay " + make + "|" + sessionId + "|" + guid);
        return std::make_shared<RecordingSession>(RemoteVersions::OldRemote, sessionId,
                                                  "peer-" + sessionId, journal);
    }
    std::shared_ptr<RemoteSession> makeNextGenSession(const std::string&, const std::string&,
                                                      const std::string&, const std::string&,
                                                      const std::string&, bool startNow,
                                                      bool forPermission) override {
        made.push_back(std::string("v2 startNow=") + (startNow ? "true" : "false") +
                       " forPermission=" + (forPermission ? "true" : "false"));
        return std::make_shared<RecordingSession>(RemoteVersions::NewRemoteV2, "v2", "v2-peer",
                                                  journal);
    }

    std::vector<std::string> made;
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
};

// The application runs at once and has the service ensure its V2 session.
class ImmediateLauncher : public RemoteSupportAppLauncher {
  public:
    void launchRemoteSupportApp(bool forPermission) override {
        ++launches;
        if (const auto target = service.lock()) {
            target->createNextGenRemoteSocket(forPermission);
        }
    }
    std::weak_ptr<RemoteService> service;
    int launches = 0;
};

// Counts the posts of one notification name.
class PostCounter {
  public:
    explicit PostCounter(std::string name) {
        token_ = NotificationCenter::shared().addObserver(std::move(name), nullptr,
                                                          [this](const Notification&) {
                                                              std::lock_guard lock(mutex_);
                                                              ++count_;
                                                          });
    }
    ~PostCounter() { NotificationCenter::shared().removeObserver(token_); }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    mutable std::mutex mutex_;
    int count_ = 0;
    ObserverToken token_{};
};

// A service on fakes, with the standard preferences in a temporary root and the notices on a
// recording centre.
class RemoteServiceTest : public ::testing::Test {
  protected:
    RemoteServiceTest() {
        previousDefaults_ = UserDefaults::setStandard(nullptr);
        previousNeighbours_ = Utility::shared().neighbours();
        UtilityNeighbours services = previousNeighbours_;
        services.clock = &clock_;
        services.notifications = center_;
        services.windows = windows_;
        Utility::shared().setNeighbours(services);
        RemoteServiceEnvironment environment;
        environment.clock = &clock_;
        environment.sessions = factory_;
        environment.launcher = launcher_;
        service_ = std::make_shared<RemoteService>(environment);
        launcher_->service = service_;
    }
    ~RemoteServiceTest() override {
        drain();
        Utility::shared().setNeighbours(previousNeighbours_);
        UserDefaults::setStandard(previousDefaults_);
        log_->uninstall();
    }

    void request(std::optional<std::string> make, std::optional<std::string> sessionId,
                 std::optional<std::string> guid = "guid",
                 std::optional<std::string> peerId = std::nullopt,
                 std::optional<std::string> roomId = std::nullopt,
                 std::optional<std::string> serverURL = std::nullopt) {
        service_->handleRemoteSupportRequest(make, sessionId, guid, peerId, roomId, serverURL);
        settle();
    }
    // Runs the service's queue and the main queue (the prompt's window) until neither has work.
    void drain() {
        do {
            service_->queue().sync([] {});
        } while (MainRunLoop::runPending() > 0);
    }
    // Runs `body` on the service's queue, where the sessions live, and waits for it.
    void onQueue(const std::function<void()>& body) { service_->queue().sync(body); }
    // Waits until `condition`, read on the service's queue (where the sessions change what it
    // reads), holds; the main queue runs meanwhile for the prompt and the notices. False after
    // 30 s.
    bool untilOnQueue(const std::function<bool()>& condition) {
        return corvane::testing::pumpMainUntil([&] {
            bool holds = false;
            service_->queue().sync([&] { holds = condition(); });
            return holds;
        });
    }
    // Drains, runs the notices' one-second delay and drains again.
    void settle() {
        drain();
        clock_.advance(std::chrono::seconds(1));
        drain();
    }
    int notices() const {
        int count = 0;
        for (const auto& added : center_->added()) {
            count += added.identifier == "remote_notification" ? 1 : 0;
        }
        return count;
    }
    std::string stored(const std::string& key) const {
        return UserDefaults::standard().string(key).value_or("<none>");
    }
    std::vector<std::string>& journal() { return *factory_->journal; }

    corvane::testing::TempRoot root_;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    ManualClock clock_;
    std::shared_ptr<ui::RecordingNotificationCenter> center_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<ui::RecordingWindowLayer> windows_ =
        std::make_shared<ui::RecordingWindowLayer>(clock_, std::string(kAgentWindowTitle));
    std::shared_ptr<RecordingSessionFactory> factory_ = std::make_shared<RecordingSessionFactory>();
    std::shared_ptr<ImmediateLauncher> launcher_ = std::make_shared<ImmediateLauncher>();
    std::shared_ptr<RemoteService> service_;
    PostCounter indicators_{"changeStatusbarIconForRS"};
    PostCounter normals_{"changeStatusbarIconToNormal"};

  private:
    std::shared_ptr<UserDefaults> previousDefaults_;
    UtilityNeighbours previousNeighbours_;
};

}  // namespace corvane::remote_support::testing
