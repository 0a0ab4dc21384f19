#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

// The agent's fixed keys and addresses. They are read once from "AgentConfig.plist" in the data
// folder; a key missing there, or holding a value of the wrong type, takes its compiled default.
// The file is trusted only while it is a regular file owned by root (or by the user running the
// agent) that neither group nor others may write; otherwise it is ignored as a whole. Problems go
// to the system log by key name; no value of this configuration is ever logged.
//
// Thread-safety: a plain value. shared() and setShared() may be called from any thread.
struct AgentConfig {
    std::string logPassphrase;            // "LogPassphrase", also the QR-code passphrase
    std::vector<unsigned char> logSalt;   // "LogSalt", 8 bytes, also the QR-code salt
    std::string cipherIV;                 // "CipherIV", 16 characters, log and stored-data IV
    std::string storedDataKeyMaterial;    // "StoredDataKeyMaterial", 79 characters
    std::string remoteSupportKey;         // "RemoteSupportKey", Base64 of 32 bytes
    std::string remoteSupportIV;          // "RemoteSupportIV", Base64 of 16 bytes
    std::string defaultServerPath;        // "DefaultServerPath"
    std::string downloadHost;             // "DownloadHost", a host name without scheme
    std::string signInHost;               // "SignInHost", the identity platform's sign-in host
    std::vector<std::string> ntpServers;  // "NTPServers", host names of the time servers
    std::int64_t brewCommandTimeout = 0;  // "BrewCommandTimeout", seconds a brew command may run
    // "ServiceAccountPasswordSuffix", 8 printable ASCII characters after the serial number.
    std::string serviceAccountPasswordSuffix;
    // "SignUpPageURL" and "ApnsHelpPageURL": the management console's sign-up page and the help
    // page on registering the push-notification certificate; "" (the default): none.
    std::string signUpPageURL;
    std::string apnsHelpPageURL;
    // "AdminGroup": the group whose members are administrators; "" (the default): the first of
    // "sudo", "wheel" and "admin" that the machine has.
    std::string adminGroup;

    // Every key at its compiled default.
    static AgentConfig defaults();
    // The defaults overridden by what `file` holds; a missing file gives the defaults silently.
    static AgentConfig load(const std::filesystem::path& file);
    // "/Library/Application Support/CorvaneVornMac/AgentConfig.plist" under the root folder.
    static std::filesystem::path defaultFile();

    // Loaded from defaultFile() on first use unless setShared() came first.
    static const AgentConfig& shared();
    // Replaces what shared() returns, and makes the stored-data and log ciphers keyed from it
    // (EncryptionManager::shared(), LogEncryption::shared()). Earlier configurations and their
    // ciphers stay alive, so references handed out before remain valid.
    static void setShared(AgentConfig config);

    bool operator==(const AgentConfig&) const = default;
};

}  // namespace corvane
