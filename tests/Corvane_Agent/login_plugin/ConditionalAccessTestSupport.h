#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/login_plugin/OSLoginConditionalAccess.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Windows.h"
#include "shared/HelperProxy.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

// A conditional access over fakes: a scripted device service, a recording helper, a recording
// window layer, the manual clock and real preferences in a temporary root folder.
namespace corvane::login::testing {

// Records each argument vector and answers, from a thread of its own, with `reply`.
class RecordingHelper : public HelperProtocol, public HelperProxySource {
  public:
    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        return std::shared_ptr<HelperProtocol>(std::shared_ptr<HelperProtocol>{}, this);
    }
    void executeScriptAt(std::vector<std::string> arguments,
                         std::function<void(HelperScriptReply)> then, HelperCallOptions) override {
        HelperScriptReply reply;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(arguments));
            reply = reply_;
        }
        std::thread([then = std::move(then), reply] { then(reply); }).join();
    }
    void executeAsyncCommandAt(std::vector<std::string>, const Url&,
                               std::function<void(HelperAsyncReply)> then,
                               HelperCallOptions) override {
        then(HelperAsyncReply{});
    }
    void setReply(HelperScriptReply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;                // guarded by mutex_
    HelperScriptReply reply_{std::string(""), std::nullopt, 0};  // guarded by mutex_
};

class ConditionalAccessBed {
  public:
    ConditionalAccessBed()
        : preferences(std::make_shared<UserDefaults>(
              "test.conditional", root.path() / "prefs.plist", root.path() / "managed.plist")),
          windows(clock, OSLoginConditionalAccess::kMainWindowTitle) {
        settings = [](EncryptedSettingKey key) -> std::string {
            if (key == EncryptedSettingKey::deviceId) {
                return "D1";
            }
            return key == EncryptedSettingKey::custemerID ? "C1" : "";
        };
    }

    ~ConditionalAccessBed() { joinTransport(); }
    ConditionalAccessBed(const ConditionalAccessBed&) = delete;
    ConditionalAccessBed& operator=(const ConditionalAccessBed&) = delete;

    std::shared_ptr<OSLoginConditionalAccess> make() {
        OSLoginConditionalAccess::Collaborators c;
        c.clock = &clock;
        c.mainQueue = &DispatchQueue::main();
        c.queue = queue;
        c.preferences = preferences;
        c.profile = [this] {
            std::lock_guard lock(mutex);
            return profile;
        };
        c.deviceComplianceEnabled = [this] { return complianceEnabled; };
        c.ipFences = [this]() -> std::optional<std::vector<IPFence>> {
            std::lock_guard lock(mutex);
            if (!profile.conditional) {
                return std::nullopt;
            }
            return profile.conditional->ipFence;
        };
        c.geoFences = [this]() -> std::optional<std::vector<GeoFence>> {
            std::lock_guard lock(mutex);
            if (!profile.conditional) {
                return std::nullopt;
            }
            return profile.conditional->geoFence;
        };
        c.setting = [this](EncryptedSettingKey key) { return settings(key); };
        c.post = [this](const std::string& endpoint, const std::string& body,
                        const std::string& source, OSLoginConditionalAccess::PostCompletion done) {
            Result<std::string> reply = std::string("");
            {
                std::lock_guard lock(mutex);
                posts.push_back({endpoint, body, source});
                if (!replies.empty()) {
                    reply = replies.front();
                    replies.erase(replies.begin());
                }
                if (repliesOnTransportThreads) {
                    transport.emplace_back([done = std::move(done), reply] { done(reply); });
                    return;
                }
            }
            done(reply);
        };
        c.wifiNetworkName = [this] { return wifi; };
        c.helper = [this]() -> HelperProxySource& { return helper; };
        c.windows = [this]() -> ui::WindowLayer& {
            return windowsOverride != nullptr ? *windowsOverride : windows;
        };
        c.isApplicationActive = [] { return false; };
        c.hostNameConfigAllowsRefresh = [] { return true; };
        c.startDeviceNameRefresh = [this] {
            std::lock_guard lock(mutex);
            ++refreshes;
        };
        c.locationProvider = locationProvider;
        return std::make_shared<OSLoginConditionalAccess>(std::move(c));
    }

    // Waits until every reply handed to a transport thread has been handled there.
    void joinTransport() {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            running.swap(transport);
        }
        for (auto& thread : running) {
            thread.join();
        }
    }
    void setConditional(ConditionalAccess conditional) {
        std::lock_guard lock(mutex);
        profile.conditional = std::move(conditional);
    }
    std::size_t postCount() const {
        std::lock_guard lock(mutex);
        return posts.size();
    }
    // The restart alerts presented on the window layer in use.
    std::vector<ui::RecordingWindowLayer::PresentedWarningAlert> alerts() const {
        return (windowsOverride != nullptr ? *windowsOverride : windows).warningAlerts();
    }
    std::size_t alertCount() const { return alerts().size(); }

    struct Post {
        std::string endpoint, body, source;
    };

    corvane::testing::TempRoot root;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log =
        corvane::testing::RecordingLogWriter::install();
    ManualClock clock;
    // The check's own queue: the countdown ticks and the address retry run there.
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("test.conditional-access");
    std::shared_ptr<UserDefaults> preferences;
    ui::RecordingWindowLayer windows;
    ui::RecordingWindowLayer* windowsOverride = nullptr;
    RecordingHelper helper;
    std::function<std::string(EncryptedSettingKey)> settings;
    bool complianceEnabled = false;
    // Each reply on a thread of its own, as the HTTP transport answers; joined by the destructor.
    bool repliesOnTransportThreads = false;
    std::optional<std::string> wifi;
    std::shared_ptr<LocationProvider> locationProvider;  // none: no position arrives

    mutable std::mutex mutex;
    ProfileData profile;                       // guarded by mutex
    std::vector<Result<std::string>> replies;  // guarded by mutex
    std::vector<Post> posts;                   // guarded by mutex
    std::vector<std::thread> transport;        // guarded by mutex
    int refreshes = 0;                         // guarded by mutex
};

inline std::string ipReply(const std::string& address) {
    return "<Response><IpAddress>" + address + "</IpAddress></Response>";
}

}  // namespace corvane::login::testing
