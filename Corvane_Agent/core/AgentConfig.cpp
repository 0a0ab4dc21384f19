#include "Corvane_Agent/core/AgentConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "Corvane_Agent/core/InstalledAgentConfig.h"
#include "platform/base/ErrnoText.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"

namespace corvane {

namespace {

using namespace std::string_view_literals;

using TextField = std::string AgentConfig::*;
using DataField = std::vector<unsigned char> AgentConfig::*;
using ListField = std::vector<std::string> AgentConfig::*;
using NumberField = std::int64_t AgentConfig::*;

// One row per key of "AgentConfig.plist": its name, the field it fills (whose type is the plist
// type it must have) and the compiled default (for data: the bytes; for a list of texts: the
// texts separated by line feeds; for a number: its digits, and a value read must be positive).
struct KeySpec {
    std::string_view key;
    std::variant<TextField, DataField, ListField, NumberField> field;
    std::string_view compiledDefault;
};

const KeySpec kKeys[] = {
    {"LogPassphrase", &AgentConfig::logPassphrase, "gwSJl8E1V5amS26C0tgBSqrA"sv},
    {"LogSalt", &AgentConfig::logSalt, "\x80\x05\x0f\x5c\x6c\x01\x70\x0c"sv},
    {"CipherIV", &AgentConfig::cipherIV, "iOZt2yrDbsYXAoOV"sv},
    {"StoredDataKeyMaterial", &AgentConfig::storedDataKeyMaterial,
     "b99wTAKKPUYt3Bh3UbqJxpBCFLP1LRFlKIO1cnR1LoZK23DTjxHgvQHT3MVnMgqxDDBPa6Rhcc9rKDC"sv},
    {"RemoteSupportKey", &AgentConfig::remoteSupportKey,
     "CsDUL7AEsnxLVSCuZ65yTf7U28PwM45hxKN2z/4RAZc="sv},
    {"RemoteSupportIV", &AgentConfig::remoteSupportIV, "wIXb15nxsbpQXRXMa7f/LQ=="sv},
    {"DefaultServerPath", &AgentConfig::defaultServerPath, "https://corvane-mdm.example"sv},
    {"DownloadHost", &AgentConfig::downloadHost, "downloads.corvane.example"sv},
    {"SignInHost", &AgentConfig::signInHost, "login.microsoftonline.com"sv},
    {"NTPServers", &AgentConfig::ntpServers, "0.pool.ntp.org\n1.pool.ntp.org\n2.pool.ntp.org"sv},
    {"BrewCommandTimeout", &AgentConfig::brewCommandTimeout, "3600"sv},
    {"ServiceAccountPasswordSuffix", &AgentConfig::serviceAccountPasswordSuffix, "q7#Lm2@x"sv},
    {"SignUpPageURL", &AgentConfig::signUpPageURL, ""sv},
    {"ApnsHelpPageURL", &AgentConfig::apnsHelpPageURL, ""sv},
    {"AdminGroup", &AgentConfig::adminGroup, ""sv},
};

constexpr std::string_view kConfigFile =
    "/Library/Application Support/CorvaneVornMac/AgentConfig.plist";

void warn(const std::filesystem::path& file, const std::string& what) {
    systemlog::warning("AgentConfig: " + file.string() + " " + what);
}

// The file's bytes when it may be trusted; a reason for the log otherwise. A missing file gives
// an empty reason and no bytes.
std::optional<std::string> readTrustedFile(const std::filesystem::path& file, std::string& reason) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            reason = "cannot be opened: " + errnoText(errno);
        }
        return std::nullopt;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        reason = "cannot be examined: " + errnoText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "is not a regular file";
        return std::nullopt;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "may be written by group or others";
        return std::nullopt;
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        reason = "is owned by another user";
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            reason = "cannot be read: " + errnoText(errno);
            return std::nullopt;
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// Never destroyed, as the history it guards, so that a thread that still logs while the process
// exits finds both alive.
std::mutex& sharedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::atomic<const detail::InstalledAgentConfig*> installedConfig{nullptr};

// Every configuration ever installed, with its ciphers; never freed, so that references handed out
// stay valid.
std::vector<std::unique_ptr<const detail::InstalledAgentConfig>>& sharedHistory() {
    static auto* history = new std::vector<std::unique_ptr<const detail::InstalledAgentConfig>>();
    return *history;
}

void installLocked(AgentConfig config) {
    auto& history = sharedHistory();
    history.push_back(std::make_unique<const detail::InstalledAgentConfig>(std::move(config)));
    installedConfig.store(history.back().get(), std::memory_order_release);
}

}  // namespace

AgentConfig AgentConfig::defaults() {
    AgentConfig config;
    for (const auto& spec : kKeys) {
        if (const auto* text = std::get_if<TextField>(&spec.field)) {
            config.** text = std::string(spec.compiledDefault);
        } else if (const auto* data = std::get_if<DataField>(&spec.field)) {
            config.** data = std::vector<unsigned char>(spec.compiledDefault.begin(),
                                                        spec.compiledDefault.end());
        } else if (const auto* number = std::get_if<NumberField>(&spec.field)) {
            std::from_chars(spec.compiledDefault.data(),
                            spec.compiledDefault.data() + spec.compiledDefault.size(),
                            config.**number);
        } else {
            auto& texts = config.*std::get<ListField>(spec.field);
            std::string_view rest = spec.compiledDefault;
            while (!rest.empty()) {
                const auto end = rest.find('\n');
                texts.emplace_back(rest.substr(0, end));
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
        }
    }
    return config;
}

AgentConfig AgentConfig::load(const std::filesystem::path& file) {
    AgentConfig config = defaults();
    std::string reason;
    const auto bytes = readTrustedFile(file, reason);
    if (!bytes) {
        if (!reason.empty()) {
            warn(file, reason + "; it is ignored");
        }
        return config;
    }
    const auto parsed = parsePlist(*bytes, file);
    const auto* entries = parsed ? parsed.value().getIf<PlistDictionary>() : nullptr;
    if (entries == nullptr) {
        warn(file, "is not a property-list dictionary; it is ignored");
        return config;
    }
    for (const auto& spec : kKeys) {
        const auto found = entries->find(std::string(spec.key));
        if (found == entries->end()) {
            continue;
        }
        const PlistValue& value = found->second;
        if (const auto* text = std::get_if<TextField>(&spec.field)) {
            if (const auto* given = value.getIf<PlistValue::Text>()) {
                config.** text = *given;
                continue;
            }
            warn(file, "key \"" + std::string(spec.key) + "\" is not text; its default is used");
        } else if (const auto* data = std::get_if<DataField>(&spec.field)) {
            if (const auto* given = value.getIf<PlistData>()) {
                config.** data = *given;
                continue;
            }
            warn(file, "key \"" + std::string(spec.key) + "\" is not data; its default is used");
        } else if (const auto* number = std::get_if<NumberField>(&spec.field)) {
            if (const auto* given = value.getIf<PlistValue::Integer>(); given && *given > 0) {
                config.** number = *given;
                continue;
            }
            warn(file, "key \"" + std::string(spec.key) +
                           "\" is not a positive integer; its default is used");
        } else {
            std::vector<std::string> texts;
            const auto* given = value.getIf<PlistArray>();
            for (std::size_t i = 0; given != nullptr && i < given->size(); ++i) {
                const auto* text = (*given)[i].getIf<PlistValue::Text>();
                if (text == nullptr) {
                    given = nullptr;
                } else {
                    texts.push_back(*text);
                }
            }
            if (given != nullptr) {
                config.*std::get<ListField>(spec.field) = std::move(texts);
                continue;
            }
            warn(file, "key \"" + std::string(spec.key) +
                           "\" is not a list of texts; its default is used");
        }
    }
    return config;
}

std::filesystem::path AgentConfig::defaultFile() {
    return paths::resolve(kConfigFile);
}

detail::InstalledAgentConfig::InstalledAgentConfig(AgentConfig installed)
    : config(std::move(installed)),
      storedDataCipher(config.storedDataKeyMaterial, config.cipherIV),
      logCipher(config.logPassphrase, config.logSalt, config.cipherIV) {}

const detail::InstalledAgentConfig& detail::installedAgentConfig() {
    if (const InstalledAgentConfig* current = installedConfig.load(std::memory_order_acquire)) {
        return *current;
    }
    std::lock_guard lock(sharedMutex());
    if (installedConfig.load(std::memory_order_relaxed) == nullptr) {
        installLocked(AgentConfig::load(AgentConfig::defaultFile()));
    }
    return *installedConfig.load(std::memory_order_relaxed);
}

const AgentConfig& AgentConfig::shared() {
    return detail::installedAgentConfig().config;
}

void AgentConfig::setShared(AgentConfig config) {
    std::lock_guard lock(sharedMutex());
    installLocked(std::move(config));
}

}  // namespace corvane
