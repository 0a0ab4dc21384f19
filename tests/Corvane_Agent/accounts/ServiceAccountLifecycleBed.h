#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/ServiceAccountLimits.h"
#include "Corvane_Agent/accounts/ServiceAccountManager.h"
#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::testing {

// A helper tool that records each argument vector and its options and answers with the reply set
// for the script's base name, on the global pool as the real one answers on its own threads.
class ScriptedHelper : public HelperProxySource {
  public:
    struct Call {
        std::vector<std::string> arguments;
        std::vector<std::size_t> secretPositions;
    };

    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        if (unreachable) {
            return RuvuvuzuError::helperConnection("not reachable in this test").toError();
        }
        return std::shared_ptr<HelperProtocol>(std::make_shared<Proxy>(*this));
    }
    void answer(const std::string& program, HelperScriptReply reply) {
        std::lock_guard lock(mutex_);
        replies_[program] = std::move(reply);
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::atomic<bool> unreachable{false};

  private:
    class Proxy : public HelperProtocol {
      public:
        explicit Proxy(ScriptedHelper& owner) : owner_(owner) {}
        void executeScriptAt(std::vector<std::string> arguments,
                             std::function<void(HelperScriptReply)> then,
                             HelperCallOptions options) override {
            HelperScriptReply reply;
            {
                std::lock_guard lock(owner_.mutex_);
                const std::string program =
                    std::filesystem::path(arguments.at(0)).filename().string();
                const auto found = owner_.replies_.find(program);
                reply =
                    found != owner_.replies_.end() ? found->second : HelperScriptReply{"", {}, 0};
                owner_.calls_.push_back({std::move(arguments), options.secretPositions});
            }
            DispatchQueue::global().async([then, reply] { then(reply); });
        }
        void executeAsyncCommandAt(std::vector<std::string>, const Url&,
                                   std::function<void(HelperAsyncReply)> then,
                                   HelperCallOptions) override {
            then(HelperAsyncReply{{}, RuvuvuzuError::unknown().toError(), {}});
        }

      private:
        ScriptedHelper& owner_;
    };

    mutable std::mutex mutex_;
    std::map<std::string, HelperScriptReply> replies_;  // guarded by mutex_
    std::vector<Call> calls_;                           // guarded by mutex_
};

// A service account on fakes with the manager's own neighbours: a scripted helper, recorded
// windows and alerts, the schedule flag and a password cache.
class LifecycleBed : public ServiceAccountBed {
  public:
    LifecycleBed() : service(make(&helper)) { settle(service); }
    // A window's pending time-out holds it and its manager: the windows are closed and their
    // time-outs run (they find them closed) before the service may go.
    ~LifecycleBed() {
        pumpMainUntilIdle();
        service->invalidatePromptTimer();
        for (const auto& window : windows->setUpWindows()) {
            if (auto controller = std::dynamic_pointer_cast<ServiceAccountViewController>(window)) {
                controller->dismissController();
                // The recorded windows stay listed: without its delegate a window no longer
                // holds its manager, which holds the window layer.
                controller->delegate.reset();
            }
        }
        pumpMainUntilIdle();
        clock.advance(service_account_limits::kSetUpWindowTimeout);
        pumpMainUntilIdle();
        service.reset();
    }

    ServiceAccountManagerEnvironment managerEnvironment() {
        ServiceAccountManagerEnvironment made;
        made.service = service;
        made.helper = &helper;
        made.clock = &clock;
        made.mainQueue = &DispatchQueue::main();
        made.notifications = &notifications;
        made.windows = windows;
        made.isServiceAccountSchedule = schedule;
        made.passwordCache = cache;
        made.makeViewController = [this] {
            ServiceAccountViewEnvironment view;
            view.clock = &clock;
            view.mainQueue = &DispatchQueue::main();
            view.getUserData = [this](ServiceAccountService::AdministratorsCompletion done) {
                ServiceAccountService::AdministratorRecords records;
                for (const auto& name : administrators) {
                    records.push_back({{"UserName", name}});
                }
                done(std::move(records));
            };
            view.serialNumber = [] { return std::string("SER123"); };
            view.passwordSuffix = "Ab#45678";
            return ServiceAccountViewController::make(std::move(view));
        };
        made.isExecutableCommand = [this](std::string_view) { return envExecutable.load(); };
        made.accountPresence = [this](const std::string& name) {
            return UserManager(UserManagerEnvironment{directory, &clock, {}}).accountPresence(name);
        };
        return made;
    }
    std::shared_ptr<ServiceAccountManager> manager() {
        return ServiceAccountManager::make(managerEnvironment());
    }
    std::vector<std::string> alertTexts() const {
        std::vector<std::string> texts;
        for (const auto& alert : windows->alerts()) {
            texts.push_back(alert.alertMsgValue);
        }
        return texts;
    }
    // The window made last, once the main queue has shown it.
    std::shared_ptr<ServiceAccountViewController> shownWindow() {
        pumpMainUntil([&] { return !windows->setUpWindows().empty(); });
        const auto shown = windows->setUpWindows();
        return shown.empty()
                   ? nullptr
                   : std::dynamic_pointer_cast<ServiceAccountViewController>(shown.back());
    }
    std::optional<std::string> storedPassword() const {
        const auto stored = keychain->item(kServiceAccountPasswordItem);
        return stored ? std::optional(service->decryptServiceAccountPassword(*stored))
                      : std::nullopt;
    }

    ScriptedHelper helper;
    // What the window's list query answers.
    std::vector<std::string> administrators{"admin"};
    std::shared_ptr<ServiceAccountService> service;
    std::shared_ptr<ui::RecordingWindowLayer> windows =
        std::make_shared<ui::RecordingWindowLayer>(clock, "Corvane Agent");
    std::shared_ptr<std::atomic<bool>> schedule = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<ServiceAccountPasswordStore> cache =
        std::make_shared<ServiceAccountPasswordStore>();
};

}  // namespace corvane::testing
