#include <algorithm>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/login_plugin/OSLoginConditionalAccess.h"
#include "Corvane_Agent/login_plugin/ZentridUtil.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/url/Url.h"

namespace corvane::login {

namespace {

constexpr const char* kFirstNamePlaceholder = "{zentrid_firstname}";
constexpr const char* kLastNamePlaceholder = "{zentrid_lastname}";
constexpr const char* kUserNamePlaceholder = "{zentrid_username}";
constexpr const char* kMissingScriptMarker = "UserVisibility.sh: No such file";

std::vector<std::string> piecesBetween(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + separator.size();
    }
    return pieces;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

std::string argumentsText(const std::vector<std::string>& arguments) {
    std::string text = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        text += (i == 0 ? "\"" : ", \"") + arguments[i] + "\"";
    }
    return text + "]";
}

// The first `count` characters (code points) of a UTF-8 text.
std::string leadingCharacters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == count) {
                return text.substr(0, i);
            }
            ++characters;
        }
    }
    return text;
}

std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

ZentridUtil::ZentridUtil(Collaborators collaborators) : c_(std::move(collaborators)) {}

ZentridUtil::ZentridUtil(Collaborators collaborators, UserServices users)
    : c_(std::move(collaborators)), u_(std::move(users)) {}

void ZentridUtil::checkItsAnOSLoginCompliance() {
    const std::string name = u_.consoleUser();
    if (!name.empty() && u_.users->isAnIDPUser(name)) {
        u_.users->findIDPUserAndUpdate(name, false, true);
        auto conditionalAccess = u_.conditionalAccess;
        u_.users->needToDoCACheckForThis(name, [conditionalAccess](bool needed) {
            if (!needed) {
                LOG_INFO("No need to check for compliance");
                return;
            }
            LOG_INFO("Need to check for compliance");
            conditionalAccess->startComplianceCheck();
        });
        return;
    }
    if (deviceNameRefreshDue()) {
        refreshDeviceName();
    }
}

bool ZentridUtil::hostNameConfigAllowsRefresh() const {
    std::lock_guard lock(mutex_);
    return !hostNameConfig_ || hostNameConfig_->enableHostname;
}

bool ZentridUtil::deviceNameRefreshDue() const {
    return u_.conditionalAccess && u_.conditionalAccess->updateHostNameUsingOSLoginProfile() &&
           hostNameConfigAllowsRefresh();
}

void ZentridUtil::setHostNameConfig(std::optional<HostNameConfig> config) {
    std::lock_guard lock(mutex_);
    hostNameConfig_ = std::move(config);
}

std::optional<HostNameConfig> ZentridUtil::hostNameConfig() const {
    std::lock_guard lock(mutex_);
    return hostNameConfig_;
}

void ZentridUtil::refreshDeviceName() {
    const auto weak = serviceWeak(*this);
    getDataFromKeyChainOfUser([weak](std::string text) {
        if (auto self = weak.lock()) {
            self->checkHostNameStatusAndUpdateToSever(text);
        }
    });
}

void ZentridUtil::getDataFromKeyChainOfUser(std::function<void(std::string)> completionHandler) {
    {
        std::lock_guard lock(mutex_);
        completionOut_ = std::move(completionHandler);
    }
    auto self = shared_from_this();
    readDataToSystemKeychain(kNameItem, kNameItem, true, [self](Result<std::string> result) {
        LOG_INFO("[SYSTEM] Output: " + describeResult(result));
        std::string holder;
        if (result) {
            holder = result.value();
        } else {
            LOG_INFO("[SYSTEM] Error: " + errorDescription(result.error()));
        }
        // The one slot: the latest caller's completion gets the text.
        self->u_.completionQueue->async([self, holder = std::move(holder)] {
            std::function<void(std::string)> completion;
            {
                std::lock_guard lock(self->mutex_);
                completion = self->completionOut_;
            }
            if (completion) {
                completion(holder);
            }
        });
    });
}

void ZentridUtil::checkHostNameStatusAndUpdateToSever(const std::string& text) {
    if (!u_.atLeastOS13()) {
        LOG_INFO("[DEVICENAME] Its lower than 13 macOS version");
        return;
    }
    const auto pieces = piecesBetween(text, "++");
    if (pieces.size() >= 3) {
        LOG_INFO("[DEVICENAME] firstName: " + pieces[0] + " lastName: " + pieces[1] +
                 " userName: " + pieces[2]);
        sendDeviceNameToServer(pieces[0], pieces[1], pieces[2]);
        return;
    }
    const auto config = hostNameConfig();
    if (!config || !config->customHostnameConfiguration) {
        return;
    }
    const std::string& name = *config->customHostnameConfiguration;
    for (const char* placeholder :
         {kFirstNamePlaceholder, kLastNamePlaceholder, kUserNamePlaceholder}) {
        if (name.find(placeholder) != std::string::npos) {
            return;
        }
    }
    sendDeviceNameToServer("", "", "");
}

void ZentridUtil::sendDeviceNameToServer(const std::string& firstName, const std::string& lastName,
                                         const std::string& userName) {
    const auto config = hostNameConfig();
    if (!config || !config->customHostnameConfiguration ||
        config->customHostnameConfiguration->empty() || !config->hostnameLength) {
        return;
    }
    std::string name = *config->customHostnameConfiguration;
    replaceAll(name, kFirstNamePlaceholder, firstName);
    replaceAll(name, kLastNamePlaceholder, lastName);
    replaceAll(name, kUserNamePlaceholder, userName);
    const auto length = *config->hostnameLength;
    if (length > 0 && characterCount(name) >= static_cast<std::size_t>(length)) {
        name = leadingCharacters(name, static_cast<std::size_t>(length));
    }
    const std::string encoded = Url::percentEncodedForQuery(name);
    LOG_INFO("[DEVICENAME] checkHostNameStatusAndUPdateToSever -> deviceNameEncoded is " + encoded);
    auto self = shared_from_this();
    u_.sendDeviceNameToServer(encoded, true, [self, name](std::optional<std::string> reply) {
        if (!reply || !reply->empty()) {
            LOG_INFO("[DEVICENAME] Failed to set device name");
            return;
        }
        if (self->u_.conditionalAccess) {
            self->u_.conditionalAccess->setUpdateHostNameUsingOSLoginProfile(false);
        }
        self->u_.preferences->set("DeviceName", PlistValue(name));
        self->u_.preferences->synchronize();
        self->u_.setDeviceNameString(name);
        self->u_.postNotification("refresh");
        self->removeKeychainData(kNameItem, kNameItem, true);
    });
}

void ZentridUtil::readDataToSystemKeychain(const std::string& account, const std::string& service,
                                           bool isSystemKeychain,
                                           std::function<void(Result<std::string>)> completion) {
    std::vector<std::string> arguments{
        "security", kFindGenericPassword, "-a", account, "-s", service, "-w"};
    if (isSystemKeychain) {
        arguments.push_back(u_.systemKeychainPath);
    }
    auto proxy = u_.helper().getRemote();
    if (!proxy) {
        LOG_INFO("[SYSTEM] Error: " + errorDescription(proxy.error()));
        completion(proxy.error());
        return;
    }
    proxy.value()->executeScriptAt(std::move(arguments),
                                   [completion = std::move(completion)](HelperScriptReply reply) {
                                       auto result = textReplyResult(reply);
                                       LOG_INFO("[SYSTEM] Output: " + describeResult(result));
                                       completion(std::move(result));
                                   });
}

void ZentridUtil::removeKeychainData(const std::string& account, const std::string& service,
                                     bool isSystemKeychain) {
    std::vector<std::string> arguments{"security", kDeleteGenericPassword, "-a", account, "-s",
                                       service};
    if (isSystemKeychain) {
        arguments.push_back(u_.systemKeychainPath);
    }
    auto proxy = u_.helper().getRemote();
    if (!proxy) {
        LOG_INFO("[SYSTEM] Error : " + errorDescription(proxy.error()));
        return;
    }
    proxy.value()->executeScriptAt(std::move(arguments), [](HelperScriptReply reply) {
        LOG_INFO("[SYSTEM] Output : " + describeResult(textReplyResult(reply)));
    });
}

void ZentridUtil::handleUserVisibility(
    const std::string& username, bool needToHide,
    std::function<void(std::optional<std::string>)> completionHandler) {
    const std::vector<std::string> arguments{u_.userVisibilityScriptPath,
                                             needToHide ? "hide" : "unhide", username};
    LOG_INFO("Path " + argumentsText(arguments) + " userName " + username + " wantToHide " +
             (needToHide ? "true" : "false"));
    auto proxy = u_.helper().getRemote();
    if (!proxy) {
        const std::string description = errorDescription(proxy.error());
        LOG_INFO("Error : " + description);
        if (completionHandler) {
            completionHandler(description);
        }
        return;
    }
    proxy.value()->executeScriptAt(
        arguments, [completion = std::move(completionHandler)](HelperScriptReply reply) {
            auto result = textReplyResult(reply);
            LOG_INFO("Output : " + describeResult(result));
            if (!completion) {
                return;
            }
            if (!result) {
                completion(errorDescription(result.error()));
            } else if (result.value().find(kMissingScriptMarker) != std::string::npos) {
                completion(result.value());
            } else {
                completion(std::nullopt);
            }
        });
}

}  // namespace corvane::login
