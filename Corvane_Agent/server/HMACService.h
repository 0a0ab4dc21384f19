#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/server/KeychainItems.h"
#include "Corvane_Agent/server/ServerLimits.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

struct evp_pkey_st;

// HMAC mode: once the agent and the server have exchanged keys, device-service requests are
// signed and their bodies enciphered, and replies deciphered. This service owns the mode's state
// and the three values the server issued (AES key, IV, server path GUID), keeps them in the
// System keychain (group "HMAC", items "key", "iv", "guid") so that the mode survives a restart,
// and starts, configures, stops, blocks and unblocks the mode.
//
// What survives a crash: the three keychain items, written by configure and removed by stop; a
// restart restores the mode from them through status. The block ("isblocked") is written and
// removed but never read back, so it lasts only until the agent quits.
//
// Thread-safety: every member may be called from any thread. One mutex guards the six state
// fields and the generation count; the request path reads them through snapshot(), one consistent
// copy. Keychain results, status, configure and stop complete on KeyUtil's delivery queue, one
// at a time; none waits for the main queue.
namespace corvane {

// One consistent copy of the mode's fields, taken under the service's lock.
struct HMACKeys {
    bool isRunning = false;
    std::string serverKey;   // Base64 of the 32-byte AES key
    std::string serverIV;    // Base64 of the 16-byte IV
    std::string serverGuid;  // the handshake reply's ServerPathGuid
};

// The handshake reply's texts, as received.
struct HandshakeReply {
    std::string key;  // Base64 RSA-OAEP ciphertext of the AES key
    std::string iv;   // Base64 RSA-OAEP ciphertext of the IV
    std::string serverPathGuid;
};

// An RSA key held in memory only. Copies share the key.
class RSAKey {
  public:
    RSAKey() = default;
    // Takes over `key`.
    explicit RSAKey(evp_pkey_st* key);

    evp_pkey_st* native() const { return key_.get(); }
    explicit operator bool() const { return key_ != nullptr; }

  private:
    std::shared_ptr<evp_pkey_st> key_;
};

struct RSAKeyPair {
    RSAKey privateKey;
    RSAKey publicKey;
};

// Base64 texts of the public key's modulus (key size / 8 bytes) and exponent.
struct PublicKeyComponents {
    std::string modulus;
    std::string exponent;
};

class HMACService {
  public:
    static constexpr const char* kKeychainGroup = "HMAC";
    // Failure domains of encryptWithKeyAndIV (code 0).
    static constexpr const char* kEncryptUnavailableDomain =
        "encrypt failed: HMAC is not running or facing some issue";
    static constexpr const char* kEncryptionErrorDomain = "Encryption Error";

    using HandshakeCompletion = std::function<void(Result<HandshakeReply>)>;
    // Sends the key handshake with the Base64 exponent and modulus; completes exactly once.
    using Handshake = std::function<void(const std::string& exponent, const std::string& modulus,
                                         HandshakeCompletion completion)>;

    // `clock` bounds the keychain calls (`keychainTimeout`) and must outlive the service.
    HMACService(std::shared_ptr<KeychainItems> keychain, Handshake handshake,
                Clock& clock = Clock::system(),
                Clock::Duration keychainTimeout = server_limits::kKeychainCallTimeout);

    // The instance the wiring installed with setShared(); used before that, it stops the
    // process (a programming error).
    static HMACService& shared();
    static void setShared(std::shared_ptr<HMACService> service);

    bool isRunning() const;
    std::string serverKey() const;
    std::string serverIV() const;
    std::string serverGuid() const;
    bool isBlocked() const;
    bool isConfiguring() const;
    HMACKeys snapshot() const;

    // Restores the mode from the three keychain items when all are present and not empty; then
    // calls `completion` on KeyUtil's delivery queue.
    void status(std::function<void()> completion);
    // Activates the mode unless it is active, blocked or being activated: a fresh key pair, the
    // handshake, the deciphering of key and IV, then configure. A stop or disable meanwhile ends
    // the activation without configuring.
    void start();
    // Stores the three values and makes the mode active once the stores have answered. A key
    // that is not 32 bytes or an IV that is not 16 bytes is refused.
    void configure(const std::string& guid, const std::string& key, const std::string& iv);
    // Ends the mode at once and removes the three items.
    void stop();
    // stop(), then stores the block.
    void disable();
    // Removes the block; with `shouldStart`, then start().
    void enable(bool shouldStart);

    // Request signature and body cipher, on the current state or on a snapshot.
    // HMAC-SHA512 of the text keyed with the decoded key, in Base64; nothing when the mode is off
    // or the key is not Base64.
    std::optional<std::string> generateSignature(std::string_view text) const;
    static std::optional<std::string> generateSignature(std::string_view text,
                                                        const HMACKeys& keys);
    // 64 lower-case hexadecimal digits.
    static std::string sha256Hex(std::string_view text);
    // AES-256-CBC with PKCS#7 padding, in Base64; a failure (mode off, unusable key or IV, cipher
    // error) is logged and returned, never the plain text.
    Result<std::string> encryptWithKeyAndIV(std::string_view data) const;
    static Result<std::string> encryptWithKeyAndIV(std::string_view data, const HMACKeys& keys);
    // The plain text of a Base64 reply; nothing (logged) when the mode is off, the reply, key or
    // IV is unusable, the cipher fails or the plain bytes are not UTF-8.
    std::optional<std::string> decryptWithKeyAndIV(std::string_view encryptedString) const;
    static std::optional<std::string> decryptWithKeyAndIV(std::string_view encryptedString,
                                                          const HMACKeys& keys);

    // Key handshake crypto. An RSA-2048 pair with exponent 65537, in memory only.
    static std::optional<RSAKeyPair> generateAndStoreKeyPair();
    static std::optional<PublicKeyComponents> extractPublicKeyComponents(const RSAKey& publicKey);
    // RSA-OAEP (SHA-256, MGF1 with SHA-256, empty label) of a Base64 ciphertext, in Base64.
    static std::optional<std::string> decryptStringWithPrivateKey(std::string_view text,
                                                                  const RSAKey& privateKey);

  private:
    // Whether no stop has happened since `generation` was read.
    bool isCurrent(std::uint64_t generation) const;
    void endActivation();
    void finishActivation(std::uint64_t generation, const RSAKey& privateKey,
                          const Result<HandshakeReply>& reply);
    // Activates with the values unless a stop has come since `generation` was read.
    void configure(const std::string& guid, const std::string& key, const std::string& iv,
                   std::uint64_t generation);
    void removeStoredValues(std::function<void()> then);

    const std::shared_ptr<KeychainItems> keychain_;
    const Handshake handshake_;
    Clock& clock_;
    const Clock::Duration keychainTimeout_;

    mutable std::mutex mutex_;
    bool isRunning_ = false;        // guarded by mutex_
    std::string serverKey_;         // guarded by mutex_
    std::string serverIV_;          // guarded by mutex_
    std::string serverGuid_;        // guarded by mutex_
    bool isBlocked_ = false;        // guarded by mutex_
    bool isConfiguring_ = false;    // guarded by mutex_
    std::uint64_t generation_ = 0;  // guarded by mutex_; stop() counts it up
};

}  // namespace corvane
