#include "Corvane_Agent/server/HMACService.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/KeyUtil.h"
#include "platform/base/SharedInstance.h"

namespace corvane {

namespace {

constexpr const char* kKeyItem = "key";
constexpr const char* kIVItem = "iv";
constexpr const char* kGuidItem = "guid";
constexpr const char* kBlockedItem = "isblocked";
constexpr bool kSystemKeychain = true;

SharedInstance<HMACService> sharedHMACService("HMACService::shared()");

bool decodesToLength(const std::string& text, std::size_t length) {
    const auto bytes = base64Decode(text);
    return bytes && bytes->size() == length;
}

}  // namespace

HMACService::HMACService(std::shared_ptr<KeychainItems> keychain, Handshake handshake, Clock& clock,
                         Clock::Duration keychainTimeout)
    : keychain_(std::move(keychain)),
      handshake_(std::move(handshake)),
      clock_(clock),
      keychainTimeout_(keychainTimeout) {}

HMACService& HMACService::shared() {
    return *sharedHMACService.get();
}

void HMACService::setShared(std::shared_ptr<HMACService> service) {
    sharedHMACService.set(std::move(service));
}

bool HMACService::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}

std::string HMACService::serverKey() const {
    std::lock_guard lock(mutex_);
    return serverKey_;
}

std::string HMACService::serverIV() const {
    std::lock_guard lock(mutex_);
    return serverIV_;
}

std::string HMACService::serverGuid() const {
    std::lock_guard lock(mutex_);
    return serverGuid_;
}

bool HMACService::isBlocked() const {
    std::lock_guard lock(mutex_);
    return isBlocked_;
}

bool HMACService::isConfiguring() const {
    std::lock_guard lock(mutex_);
    return isConfiguring_;
}

HMACKeys HMACService::snapshot() const {
    std::lock_guard lock(mutex_);
    return HMACKeys{isRunning_, serverKey_, serverIV_, serverGuid_};
}

bool HMACService::isCurrent(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation_ == generation;
}

void HMACService::status(std::function<void()> completion) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
    }
    std::vector<KeyUtil::Task<std::string>> reads;
    for (const char* name : {kKeyItem, kIVItem, kGuidItem}) {
        reads.push_back([keychain = keychain_, name](KeyUtil::Callback<std::string> callback) {
            keychain->readString(kKeychainGroup, name, kSystemKeychain, std::move(callback));
        });
    }
    KeyUtil::runConcurrently<std::string>(
        std::move(reads),
        [this, generation,
         completion = std::move(completion)](std::vector<KeyUtil::Entry<std::string>> entries) {
            std::string values[3];
            for (const auto& [position, result] : entries) {
                if (result.ok() && !result.value().empty()) {
                    values[position] = result.value();
                }
            }
            if (!values[0].empty() && !values[1].empty() && !values[2].empty()) {
                bool restored = false;
                {
                    std::lock_guard lock(mutex_);
                    // A stop since the reads began wins over what they found.
                    if (generation_ == generation) {
                        serverKey_ = values[0];
                        serverIV_ = values[1];
                        serverGuid_ = values[2];
                        isRunning_ = true;
                        restored = true;
                    }
                }
                if (restored) {
                    LOG_INFO("HMAC is activated.");
                }
            }
            completion();
        },
        clock_, keychainTimeout_);
}

void HMACService::start() {
    bool alreadyConfiguring;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        alreadyConfiguring = isConfiguring_;
        isConfiguring_ = true;
        generation = generation_;
    }
    if (alreadyConfiguring) {
        LOG_INFO("Ignore as configuring is already in progress");
        return;
    }

    status([this, generation] {
        bool running;
        bool blocked;
        {
            std::lock_guard lock(mutex_);
            running = isRunning_;
            blocked = isBlocked_;
        }
        if (running) {
            LOG_WARN("HMAC is already activated.");
            endActivation();
            return;
        }
        if (blocked) {
            LOG_WARN("HMAC service is blocked, Can not activate.");
            endActivation();
            return;
        }
        if (!isCurrent(generation)) {
            LOG_INFO("HMAC activation abandoned: the service was stopped meanwhile");
            endActivation();
            return;
        }

        LOG_INFO("Generating fresh key pair");
        const auto keyPair = generateAndStoreKeyPair();
        if (!keyPair) {
            LOG_ERROR("Key generation failed");
            endActivation();
            return;
        }
        LOG_INFO("Extracting public key components from key pair");
        const auto components = extractPublicKeyComponents(keyPair->publicKey);
        if (!components) {
            LOG_ERROR("Modulus and exponent not found.");
            endActivation();
            return;
        }
        handshake_(components->exponent, components->modulus,
                   [this, generation,
                    privateKey = keyPair->privateKey](const Result<HandshakeReply>& reply) {
                       finishActivation(generation, privateKey, reply);
                   });
    });
}

void HMACService::finishActivation(std::uint64_t generation, const RSAKey& privateKey,
                                   const Result<HandshakeReply>& reply) {
    if (!reply.ok()) {
        LOG_INFO("Handshake failed");
        endActivation();
        return;
    }
    if (!isCurrent(generation)) {
        LOG_INFO("HMAC activation abandoned: the service was stopped meanwhile");
        endActivation();
        return;
    }
    LOG_INFO("Decrypting key and IV");
    const auto key = decryptStringWithPrivateKey(reply->key, privateKey);
    const auto iv = key ? decryptStringWithPrivateKey(reply->iv, privateKey) : std::nullopt;
    if (!key || !iv) {
        LOG_ERROR("Unable to activate HMAC: Decryption failed");
        endActivation();
        return;
    }
    endActivation();
    configure(reply->serverPathGuid, *key, *iv, generation);
}

void HMACService::endActivation() {
    std::lock_guard lock(mutex_);
    isConfiguring_ = false;
}

void HMACService::configure(const std::string& guid, const std::string& key,
                            const std::string& iv) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
    }
    configure(guid, key, iv, generation);
}

void HMACService::configure(const std::string& guid, const std::string& key, const std::string& iv,
                            std::uint64_t generation) {
    LOG_INFO("Configuring HMAC");
    if (!decodesToLength(key, server_limits::kServerKeyBytes) ||
        !decodesToLength(iv, server_limits::kServerIVBytes)) {
        LOG_ERROR("Unable to configure HMAC: the key must be 32 bytes and the IV 16 bytes");
        return;
    }
    std::vector<KeyUtil::Task<bool>> stores;
    for (const auto& [name, value] : {std::pair{kKeyItem, key}, {kIVItem, iv}, {kGuidItem, guid}}) {
        stores.push_back(
            [keychain = keychain_, name = name, value = value](KeyUtil::Callback<bool> callback) {
                keychain->storeString(kKeychainGroup, name, value, kSystemKeychain,
                                      std::move(callback));
            });
    }
    KeyUtil::runConcurrentlyOrdered<bool>(
        std::move(stores),
        [this, generation, guid, key, iv](const Result<std::vector<Result<bool>>>&) {
            bool configured = false;
            bool running = false;
            {
                std::lock_guard lock(mutex_);
                if (generation_ == generation) {
                    serverKey_ = key;
                    serverIV_ = iv;
                    serverGuid_ = guid;
                    isRunning_ = true;
                    configured = true;
                }
                running = isRunning_;
            }
            if (configured) {
                LOG_INFO("HMAC Configured and ready to use.");
                return;
            }
            // A stop came while the values were being stored, so they may have landed after its
            // removals. Remove them again unless a newer activation has made the mode active.
            LOG_INFO("HMAC configuration dropped: the service was stopped meanwhile");
            if (!running) {
                removeStoredValues([] {});
            }
        },
        clock_, keychainTimeout_);
}

void HMACService::stop() {
    LOG_INFO("Deactivating HMAC service.");
    {
        std::lock_guard lock(mutex_);
        isRunning_ = false;
        serverKey_.clear();
        serverIV_.clear();
        serverGuid_.clear();
        ++generation_;
    }
    removeStoredValues([] { LOG_INFO("HMAC service stopped."); });
}

void HMACService::removeStoredValues(std::function<void()> then) {
    std::vector<KeyUtil::Task<bool>> removals;
    for (const char* name : {kKeyItem, kIVItem, kGuidItem}) {
        removals.push_back([keychain = keychain_, name](KeyUtil::Callback<bool> callback) {
            keychain->removeString(kKeychainGroup, name, kSystemKeychain, std::move(callback));
        });
    }
    KeyUtil::runConcurrentlyOrdered<bool>(
        std::move(removals),
        [then = std::move(then)](const Result<std::vector<Result<bool>>>&) { then(); }, clock_,
        keychainTimeout_);
}

void HMACService::disable() {
    LOG_INFO("Disabling HMAC service.");
    stop();
    std::vector<KeyUtil::Task<bool>> block;
    block.push_back([keychain = keychain_](KeyUtil::Callback<bool> callback) {
        keychain->storeString(kKeychainGroup, kBlockedItem, "true", kSystemKeychain,
                              std::move(callback));
    });
    KeyUtil::runConcurrentlyOrdered<bool>(
        std::move(block),
        [this](const Result<std::vector<Result<bool>>>& results) {
            if (!results->front().ok()) {
                LOG_ERROR("Failed to disable HMAC.");
                return;
            }
            {
                std::lock_guard lock(mutex_);
                isBlocked_ = true;
            }
            LOG_WARN("HMAC service blocked for this device.");
        },
        clock_, keychainTimeout_);
}

void HMACService::enable(bool shouldStart) {
    LOG_INFO("Enabling HMAC service.");
    std::vector<KeyUtil::Task<bool>> unblock;
    unblock.push_back([keychain = keychain_](KeyUtil::Callback<bool> callback) {
        keychain->removeString(kKeychainGroup, kBlockedItem, kSystemKeychain, std::move(callback));
    });
    KeyUtil::runConcurrentlyOrdered<bool>(
        std::move(unblock),
        [this, shouldStart](const Result<std::vector<Result<bool>>>& results) {
            if (!results->front().ok()) {
                LOG_ERROR("Failed to enable HMAC.");
                return;
            }
            {
                std::lock_guard lock(mutex_);
                isBlocked_ = false;
            }
            LOG_WARN(std::string("HMAC service unblocked for this device. activating status [") +
                     (shouldStart ? "true" : "false") + "]");
            if (shouldStart) {
                start();
            }
        },
        clock_, keychainTimeout_);
}

}  // namespace corvane
