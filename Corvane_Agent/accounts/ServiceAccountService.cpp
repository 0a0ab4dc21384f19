#include "Corvane_Agent/accounts/ServiceAccountService.h"

#include <atomic>
#include <deque>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/base/SharedInstance.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane {

namespace {

using SharedSource = std::function<std::shared_ptr<ServiceAccountService>()>;
SharedInstance<const SharedSource> sharedSource("ServiceAccountService::shared()");

void complete(const std::function<void()>& completion) {
    if (completion) {
        completion();
    }
}

std::string errorText(const Result<bool>& result) {
    return result.ok() ? std::string("the keychain refused the item") : result.error().description;
}

// Base64( E( UTF-8 of Base64( JSON ) ) ); none after a logged failure.
std::optional<std::string> encipherState(const ServiceAccountState& state) {
    const auto sealed = EncryptionManager::shared().encrypt(base64Encode(stateJson(state)));
    if (!sealed) {
        LOG_INFO("Encryption of state failed");
        return std::nullopt;
    }
    return base64Encode(*sealed);
}

std::optional<ServiceAccountState> decipherState(const std::string& stored) {
    const auto sealed = base64Decode(stored);
    if (!sealed) {
        LOG_INFO("Failed to decode base64 string for service account state");
        return std::nullopt;
    }
    const auto plain = EncryptionManager::shared().decrypt(*sealed);
    if (!plain) {
        LOG_INFO("Failed to decrypt service account state");
        return std::nullopt;
    }
    if (!isValidUtf8(*plain)) {
        LOG_INFO("Failed to convert decrypted service account state to text");
        return std::nullopt;
    }
    const auto json =
        base64Decode(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!json) {
        LOG_INFO("Failed to decode base64 string for service account state");
        return std::nullopt;
    }
    auto state =
        stateFromJson(std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
    if (!state) {
        LOG_INFO("Error decoding service account state: " + state.error().description);
        return std::nullopt;
    }
    return std::move(state).value();
}

}  // namespace

// Runs the state's stores one after another in call order. A step gets `done`, to be called once
// after its caller's completion ran; the next step starts then, on that thread. Steps that finish
// before they return run in a loop, not nested.
struct ServiceAccountService::StoreChain : std::enable_shared_from_this<StoreChain> {
    using Step = std::function<void(std::function<void()> done)>;

    void enqueue(Step step) {
        {
            std::lock_guard lock(mutex);
            steps.push_back(std::move(step));
            if (running) {
                return;
            }
            running = true;
        }
        drain();
    }

    void drain() {
        for (;;) {
            Step step;
            {
                std::lock_guard lock(mutex);
                if (steps.empty()) {
                    running = false;
                    return;
                }
                step = std::move(steps.front());
                steps.pop_front();
            }
            // 0 running, 1 returned first, 2 done first.
            auto progress = std::make_shared<std::atomic<int>>(0);
            step([self = shared_from_this(), progress] {
                int expected = 0;
                if (!progress->compare_exchange_strong(expected, 2)) {
                    self->drain();
                }
            });
            int expected = 0;
            if (progress->compare_exchange_strong(expected, 1)) {
                return;
            }
        }
    }

    std::mutex mutex;
    std::deque<Step> steps;  // guarded by mutex
    bool running = false;    // guarded by mutex: a step is out
};

ServiceAccountService::ServiceAccountService(ServiceAccountEnvironment environment)
    : environment_(std::move(environment)),
      chain_(std::make_shared<StoreChain>()),
      statusForDisplay_(statusRowText(std::nullopt)),
      statusForDeviceInfo_(serverWord(std::nullopt)) {}

ServiceAccountService::~ServiceAccountService() {
    std::lock_guard lock(mutex_);
    for (auto* timer : {&promptTimer_, &monitorTimer_}) {
        if (*timer) {
            (*timer)->cancel();
        }
    }
}

std::shared_ptr<ServiceAccountService> ServiceAccountService::make(
    ServiceAccountEnvironment environment) {
    auto service = std::make_shared<ServiceAccountService>(std::move(environment));
    service->start();
    return service;
}

std::shared_ptr<ServiceAccountService> ServiceAccountService::shared() {
    return (*sharedSource.get())();
}

void ServiceAccountService::setSharedSource(
    std::function<std::shared_ptr<ServiceAccountService>()> source) {
    sharedSource.set(source ? std::make_shared<const SharedSource>(std::move(source)) : nullptr);
}

ServiceAccountEnvironment ServiceAccountService::agentEnvironment() {
    ServiceAccountEnvironment environment;
    environment.keychain = ServiceAccountKeychain::throughHelper(HelperRemote::shared());
    environment.helper = &HelperRemote::shared();
    environment.clock = &Clock::system();
    environment.queue = DispatchQueue::serial("agent.service-account");
    environment.notifications = &NotificationCenter::shared();
    environment.accountPresence = [](const std::string& name) {
        return UserManager().accountPresence(name);
    };
    environment.showServiceAccountPrompt = [](bool) {
        LOG_INFO("[StandIn] ServiceAccountManager::showServiceAccountPrompt");
    };
    environment.isExecutableCommand = &Utility::isExecutableCommand;
    return environment;
}

void ServiceAccountService::start() {
    const auto weak = serviceWeak(*this);
    const std::uint64_t since = changes();
    loadState([weak, since](std::optional<ServiceAccountState> state) {
        const auto self = weak.lock();
        if (!self || !state) {
            return;
        }
        self->ifUnchangedSince(since, [&] { self->currentState_ = *state; });
        self->environment_.notifications->post(kRefreshServiceAccountStatus);
        LOG_INFO("Service Account state currentstate loaded: " + printedState(*state));
        self->startServiceAccountMonitor();
    });
    getServiceAcountStateForDisplay([weak, since](const std::string& text) {
        if (const auto self = weak.lock()) {
            self->ifUnchangedSince(since, [&] { self->statusForDisplay_ = text; });
        }
    });
    getServiceAcountStateForSendToServer([weak, since](const std::string& word) {
        if (const auto self = weak.lock()) {
            self->ifUnchangedSince(since, [&] { self->statusForDeviceInfo_ = word; });
        }
    });
}

std::uint64_t ServiceAccountService::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void ServiceAccountService::ifUnchangedSince(std::uint64_t since,
                                             const std::function<void()>& write) {
    std::lock_guard lock(mutex_);
    if (changes_ == since) {
        write();
    }
}

std::optional<ServiceAccountState> ServiceAccountService::currentState() const {
    std::lock_guard lock(mutex_);
    return currentState_;
}

void ServiceAccountService::setCurrentState(std::optional<ServiceAccountState> state) {
    std::lock_guard lock(mutex_);
    currentState_ = std::move(state);
}

std::string ServiceAccountService::serviceAccountStatusForDisplay() const {
    std::lock_guard lock(mutex_);
    return statusForDisplay_;
}

std::string ServiceAccountService::serviceAccountStatusForDeviceInfo() const {
    std::lock_guard lock(mutex_);
    return statusForDeviceInfo_;
}

std::optional<bool> ServiceAccountService::lastStatus() const {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

void ServiceAccountService::readItem(const char* name,
                                     std::function<void(std::optional<std::string>)> then) {
    environment_.keychain->readString(
        name, [self = shared_from_this(), then](Result<std::string> stored) {
            if (!stored) {
                LOG_INFO("Failed to read from keychain: " + stored.error().description);
                then(std::nullopt);
                return;
            }
            then(std::move(stored).value());
        });
}

void ServiceAccountService::loadState(StateCompletion completion) {
    readItem(kServiceAccountStateItem, [this, completion](std::optional<std::string> stored) {
        if (!stored) {
            completion(std::nullopt);
            return;
        }
        decryptState(*stored, completion);
    });
}

void ServiceAccountService::decryptState(const std::string& base64String,
                                         StateCompletion completion) const {
    completion(decipherState(base64String));
}

void ServiceAccountService::saveState(ServiceAccountState state, std::function<void()> completion) {
    const auto weak = serviceWeak(*this);
    chain_->enqueue([weak, state, completion](std::function<void()> done) {
        const auto self = weak.lock();
        if (!self) {
            complete(completion);
            done();
            return;
        }
        self->storeState(state, [done, completion] {
            complete(completion);
            done();
        });
    });
}

void ServiceAccountService::storeState(const ServiceAccountState& state,
                                       std::function<void()> completion) {
    const auto stored = encipherState(state);
    if (!stored) {
        completion();
        return;
    }
    const auto weak = serviceWeak(*this);
    environment_.keychain->storeString(
        kServiceAccountStateItem, *stored, [weak, state, completion](Result<bool> result) {
            if (!result.ok() || !result.value()) {
                LOG_INFO("Failed to save state to keychain: " + errorText(result));
                completion();
                return;
            }
            if (const auto self = weak.lock()) {
                self->recordChange(state);
                self->environment_.notifications->post(kRefreshServiceAccountStatus);
            }
            completion();
        });
}

void ServiceAccountService::recordChange(std::optional<ServiceAccountState> state) {
    const auto status =
        state ? std::optional(state->status) : std::optional<ServiceAccountStatus>();
    std::lock_guard lock(mutex_);
    currentState_ = std::move(state);
    statusForDisplay_ = statusRowText(status);
    statusForDeviceInfo_ = serverWord(status);
    changes_ += 1;
}

void ServiceAccountService::updateState(bool isattemptUpdate, ServiceAccountStatus status,
                                        std::function<void()> completion) {
    const auto weak = serviceWeak(*this);
    chain_->enqueue([weak, isattemptUpdate, status, completion](std::function<void()> done) {
        const auto finish = [done, completion] {
            complete(completion);
            done();
        };
        const auto self = weak.lock();
        if (!self) {
            finish();
            return;
        }
        self->loadState([weak, isattemptUpdate, status, finish](auto loaded) {
            const auto self = weak.lock();
            if (!self) {
                finish();
                return;
            }
            Clock& clock = *self->environment_.clock;
            ServiceAccountState state =
                loaded.value_or(ServiceAccountState{0, clock.now(), status});
            if (isattemptUpdate) {
                state.attempts += 1;
            }
            LOG_INFO("Updated service account attempt count to " + std::to_string(state.attempts) +
                     ",\n status: " + std::string(statusText(status)) +
                     " & lastAttempt: " + printedTime(state.lastAttempt));
            state.lastAttempt = clock.now();
            state.status = status;
            self->storeState(state, finish);
        });
    });
}

void ServiceAccountService::updateState(bool isattemptUpdate, const std::string& status,
                                        std::function<void()> completion) {
    const auto known = statusFromText(status);
    if (!known) {
        LOG_INFO("Unknown service account status: " + status);
        complete(completion);
        return;
    }
    updateState(isattemptUpdate, *known, std::move(completion));
}

void ServiceAccountService::resetState(std::function<void()> completion) {
    const ServiceAccountState state{0, environment_.clock->now(), ServiceAccountStatus::pending};
    saveState(state, std::move(completion));
    LOG_INFO("resetState service account with : " + printedState(state));
}

void ServiceAccountService::removePasswordOrStateFromKeychain(bool isPasswordRemove,
                                                              bool isStateRemove) {
    if (isPasswordRemove) {
        environment_.keychain->removeString(kServiceAccountPasswordItem, [](Result<bool>) {
            LOG_INFO("Service account password removed from keychain");
        });
    }
    if (isStateRemove) {
        recordChange(std::nullopt);
        environment_.keychain->removeString(kServiceAccountStateItem, [](Result<bool>) {
            LOG_INFO("Service account state removed from keychain");
        });
    }
}

void ServiceAccountService::answerFromState(bool forDisplay, TextCompletion completion) {
    const auto textOf = [forDisplay](std::optional<ServiceAccountStatus> status) {
        return std::string(forDisplay ? statusRowText(status) : serverWord(status));
    };
    if (const auto cached = currentState()) {
        const std::string text = textOf(cached->status);
        LOG_INFO("Serviceaccount status from cachedState: " + text);
        completion(text);
        return;
    }
    const auto weak = serviceWeak(*this);
    const std::uint64_t since = changes();
    loadState([weak, since, textOf, completion](std::optional<ServiceAccountState> state) {
        if (!state) {
            completion(textOf(std::nullopt));
            return;
        }
        if (const auto self = weak.lock()) {
            self->ifUnchangedSince(since, [&] { self->currentState_ = *state; });
        }
        const std::string text = textOf(state->status);
        LOG_INFO("Serviceaccount status from keychain: " + text);
        completion(text);
    });
}

void ServiceAccountService::getServiceAcountStateForDisplay(TextCompletion completion) {
    answerFromState(true, std::move(completion));
}

void ServiceAccountService::getServiceAcountStateForSendToServer(TextCompletion completion) {
    answerFromState(false, std::move(completion));
}

std::string ServiceAccountService::encryptServiceAccountPassword(
    const std::string& password) const {
    const auto sealed = EncryptionManager::shared().encrypt(password);
    if (!sealed) {
        LOG_INFO("Encryption failed");
        return "";
    }
    return base64Encode(*sealed);
}

std::string ServiceAccountService::decryptServiceAccountPassword(const std::string& stored) const {
    const auto sealed = base64Decode(stored);
    if (!sealed) {
        LOG_INFO("Failed to decode base64 string");
        return "";
    }
    const auto plain = EncryptionManager::shared().decrypt(*sealed);
    if (!plain) {
        LOG_INFO("Failed to decrypt password data");
        return "";
    }
    if (!isValidUtf8(*plain)) {
        LOG_INFO("Failed to convert decrypted data to string");
        return "";
    }
    return std::string(plain->begin(), plain->end());
}

void ServiceAccountService::saveServiceAccountPassword(const std::string& password) {
    const std::string stored = encryptServiceAccountPassword(password);
    if (stored.empty()) {
        LOG_INFO("encrypted Service account password is empty");
        return;
    }
    environment_.keychain->storeString(kServiceAccountPasswordItem, stored, [](Result<bool>) {
        LOG_INFO("Service account password saved to keychain");
    });
}

void ServiceAccountService::getServiceAccountPassword(PasswordCompletion completion) {
    readItem(kServiceAccountPasswordItem, [this, completion](std::optional<std::string> stored) {
        if (!stored) {
            completion(std::nullopt);
            return;
        }
        std::string password = decryptServiceAccountPassword(*stored);
        if (password.empty()) {
            LOG_INFO("decrypted Service account password is empty");
            completion(std::nullopt);
            return;
        }
        completion(std::move(password));
    });
}

void ServiceAccountService::getServiceAccountPasswordIfReady(
    std::function<void(bool, std::optional<std::string>)> completion) {
    const auto weak = serviceWeak(*this);
    loadState([weak, completion](std::optional<ServiceAccountState> state) {
        const auto self = weak.lock();
        if (!self || !state || state->status != ServiceAccountStatus::successwithsecuretoken) {
            completion(false, std::nullopt);
            return;
        }
        self->getServiceAccountPassword([completion](std::optional<std::string> password) {
            const bool ready = password.has_value();
            completion(ready, std::move(password));
        });
    });
}

}  // namespace corvane
