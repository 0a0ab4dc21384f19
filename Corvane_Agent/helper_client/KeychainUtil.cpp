#include "Corvane_Agent/helper_client/KeychainUtil.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "Corvane_Agent/core/Logger.h"
#include "platform/defaults/PlistFile.h"

namespace corvane {

namespace {

constexpr const char* kFallbackBundleIdentifier = "com.brimlow.Corvane-Vorn";
constexpr const char* kMasked = "****";
// The tool's exit status when the item is not in the keychain.
constexpr int kItemNotFoundStatus = 44;
constexpr std::string_view kEjected = "ejected";
constexpr std::string_view kMissingApp = "*.app: No such file or directory";

// Log lines name the operation they belong to, also when written from a completion.
template <typename... Items>
void logAs(const char* function, LogLevel level, int line, const Items&... items) {
    Logger::shared().log(level, __FILE__, function, line, items...);
}

std::string tag(const std::string& group, const std::string& name) {
    return "[" + group + "." + name + "]";
}

void appendKeychain(std::vector<std::string>& arguments, bool isSystemKeychain) {
    if (isSystemKeychain) {
        arguments.emplace_back(KeychainUtil::kSystemKeychainPath);
    }
}

// White space as the trimming of the value takes it: tab to carriage return, next line and the
// Unicode separators.
bool isTrimmedSpace(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// White space as the squeezing of runs takes it: tab, line feed, form feed, carriage return and
// the Unicode separators.
bool isSqueezedSpace(UChar32 c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        return true;
    }
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Calls `visit(begin, end, codePoint)` for each character of `text`; a byte that starts no valid
// character is visited alone with a negative code point.
template <typename Visit>
void forEachCharacter(const std::string& text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(at), c);
    }
}

std::string removingAll(const std::string& text, std::string_view needle) {
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
        result.append(text, from, at - from);
        from = at + needle.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

std::string trimmed(const std::string& text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    forEachCharacter(text, [&](std::size_t begin, std::size_t end, UChar32 c) {
        if (c < 0 || !isTrimmedSpace(c)) {
            first = std::min(first, begin);
            last = end;
        }
    });
    return first < last ? text.substr(first, last - first) : std::string();
}

std::string squeezed(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    bool inRun = false;
    forEachCharacter(text, [&](std::size_t begin, std::size_t end, UChar32 c) {
        if (c >= 0 && isSqueezedSpace(c)) {
            if (!inRun) {
                result.push_back(' ');
            }
            inRun = true;
            return;
        }
        inRun = false;
        result.append(text, begin, end - begin);
    });
    return result;
}

}  // namespace

const std::string& KeychainUtil::bundleIdentifier() {
    static const std::string identifier = [] {
        auto plist = readPlistFile(HelperInstallSource::besideExecutable().agentInfoPlist);
        if (plist) {
            if (const auto* root = plist->getIf<PlistDictionary>()) {
                const auto found = root->find("CFBundleIdentifier");
                if (found != root->end()) {
                    if (const auto* text = found->second.getIf<PlistValue::Text>();
                        text != nullptr && !text->empty()) {
                        return *text;
                    }
                }
            }
        }
        return std::string(kFallbackBundleIdentifier);
    }();
    return identifier;
}

std::string KeychainUtil::fullName(const std::string& group, const std::string& name) {
    return bundleIdentifier() + "." + group + "." + name;
}

std::string KeychainUtil::normalizedValue(std::string text, const std::string& name) {
    text = removingAll(text, name + ":");
    std::erase(text, '\r');
    std::erase(text, '\n');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return squeezed(trimmed(text));
}

void KeychainUtil::storeString(const std::string& group, const std::string& name,
                               const std::string& value, bool isSystemKeychain,
                               BoolCompletion completion, HelperProxySource& helper) {
    logAs("storeString", LogLevel::INFO, __LINE__,
          tag(group, name) + " Adding item to keychain: " + kMasked);
    const std::string full = fullName(group, name);
    std::vector<std::string> arguments = {
        "security", "add-generic-password", "-U", "-a", full, "-s", full, "-w", name + ":" + value};
    const std::size_t valuePosition = arguments.size() - 1;
    appendKeychain(arguments, isSystemKeychain);
    execCommand(
        std::move(arguments), {valuePosition},
        [group, name, completion = std::move(completion)](Result<CommandOutput> output) {
            if (!output) {
                completion(output.error());
                return;
            }
            if (output->exitStatus != 0) {
                logAs("storeString", LogLevel::ERROR, __LINE__,
                      tag(group, name) + " Failed to add item to keychain: " + output->text);
                completion(Error{kErrorDomain, output->exitStatus, output->text});
                return;
            }
            logAs("storeString", LogLevel::INFO, __LINE__,
                  tag(group, name) + " Successfully added item to keychain");
            completion(true);
        },
        helper);
}

void KeychainUtil::removeString(const std::string& group, const std::string& name,
                                bool isSystemKeychain, BoolCompletion completion,
                                HelperProxySource& helper) {
    logAs("removeString", LogLevel::INFO, __LINE__,
          tag(group, name) + " Removing item to keychain.");
    const std::string full = fullName(group, name);
    std::vector<std::string> arguments = {"security", "delete-generic-password", "-a", full, "-s",
                                          full};
    appendKeychain(arguments, isSystemKeychain);
    execCommand(
        std::move(arguments), {},
        [group, name, completion = std::move(completion)](Result<CommandOutput> output) {
            if (!output) {
                completion(output.error());
                return;
            }
            if (output->exitStatus != 0 && output->exitStatus != kItemNotFoundStatus) {
                logAs("removeString", LogLevel::ERROR, __LINE__,
                      tag(group, name) + " Failed to remove item from keychain: " + output->text);
                completion(Error{kErrorDomain, output->exitStatus, output->text});
                return;
            }
            logAs("removeString", LogLevel::INFO, __LINE__,
                  tag(group, name) + " Successfully removed item from keychain");
            completion(true);
        },
        helper);
}

void KeychainUtil::readString(const std::string& group, const std::string& name,
                              bool isSystemKeychain, StringCompletion completion,
                              HelperProxySource& helper) {
    const std::string full = fullName(group, name);
    std::vector<std::string> arguments = {
        "security", "find-generic-password", "-a", full, "-s", full, "-w"};
    appendKeychain(arguments, isSystemKeychain);
    execCommand(
        std::move(arguments), {},
        [name, completion = std::move(completion)](Result<CommandOutput> output) {
            if (!output) {
                completion(output.error());
                return;
            }
            const std::string& text = output->text;
            if (text.rfind(name + ":", 0) != 0) {
                logAs("readString", LogLevel::ERROR, __LINE__, "Execution rrror: " + text);
                completion(std::string());
                return;
            }
            completion(normalizedValue(text, name));
        },
        helper);
}

void KeychainUtil::readBool(const std::string& group, const std::string& name,
                            bool isSystemKeychain, BoolCompletion completion,
                            HelperProxySource& helper) {
    readString(
        group, name, isSystemKeychain,
        [completion = std::move(completion)](Result<std::string> value) {
            if (!value) {
                completion(value.error());
                return;
            }
            std::string lower = value.value();
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            completion(lower == "true");
        },
        helper);
}

void KeychainUtil::execCommand(std::vector<std::string> arguments,
                               std::vector<std::size_t> secretPositions,
                               std::function<void(Result<CommandOutput>)> completion,
                               HelperProxySource& helper) {
    auto remote = helper.getRemote();
    if (!remote) {
        logAs("execCommand", LogLevel::ERROR, __LINE__, "Error: " + remote.error().description);
        completion(remote.error());
        return;
    }
    HelperCallOptions options;
    options.secretPositions = std::move(secretPositions);
    remote.value()->executeScriptAt(
        std::move(arguments),
        [completion = std::move(completion)](HelperScriptReply reply) {
            const Result<std::string> text = textReplyResult(reply);
            if (!text) {
                logAs("execCommand", LogLevel::INFO, __LINE__, text.error().description);
                completion(text.error());
                return;
            }
            CommandOutput output{text.value(), reply.exitStatus.value_or(0)};
            if (output.text.find(kEjected) != std::string::npos &&
                output.text.find(kMissingApp) == std::string::npos) {
                logAs("execCommand", LogLevel::INFO, __LINE__, "Response nil");
                output.text.clear();
            }
            completion(std::move(output));
        },
        std::move(options));
}

}  // namespace corvane
