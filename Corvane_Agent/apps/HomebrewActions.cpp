#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "Corvane_Agent/apps/HelperAccess.h"
#include "Corvane_Agent/apps/HomebrewAppManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"

namespace corvane::apps {

namespace {

constexpr const char* kNotFound = "Unabled to find";

using StringUtil::contains;

bool needsRecovery(const std::string& output) {
    return contains(output, "It seems there is already a Binary at") ||
           contains(output, "Error: Checksum mismatch") ||
           contains(output, "Error: It seems there is already");
}

// The whole path in `message` that holds the first "/Applications/", up to and including the
// first ".app" after it; empty when there is none.
std::string applicationPathIn(const std::string& message) {
    const auto marker = message.find("/Applications/");
    if (marker == std::string::npos) {
        return "";
    }
    const auto end = message.find(".app", marker + 1);
    if (end == std::string::npos) {
        return "";
    }
    auto start = marker;
    while (start > 0 && message[start - 1] != '\'' && message[start - 1] != '"' &&
           message[start - 1] != '`' &&
           !std::isspace(static_cast<unsigned char>(message[start - 1]))) {
        --start;
    }
    return message.substr(start, end + 4 - start);
}

// True when no component of `path` below the root folder is a symbolic link, and the bundle
// itself is a directory.
bool isPlainBundle(const std::filesystem::path& relative) {
    std::filesystem::path walked = paths::rootFolder();
    struct stat status {};
    for (const auto& component : relative) {
        walked /= component;
        if (::lstat(walked.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) {
            return false;
        }
    }
    return S_ISDIR(status.st_mode);
}

// The bundle to delete for `written` (a path from brew's message): a ".app" directly inside
// "/Applications" or "/Users/<console user>/Applications", without ".." and without links;
// empty otherwise.
std::string removableBundle(const std::string& written, const std::string& consoleUser) {
    const std::filesystem::path path(written);
    if (!path.is_absolute() || path.filename().extension() != ".app" ||
        std::any_of(path.begin(), path.end(),
                    [](const auto& part) { return part == ".." || part == "."; })) {
        return "";
    }
    const auto folder = path.parent_path();
    const bool allowed = folder == "/Applications" ||
                         (!consoleUser.empty() && consoleUser.find('/') == std::string::npos &&
                          consoleUser != "." && consoleUser != ".." &&
                          folder == std::filesystem::path("/Users") / consoleUser / "Applications");
    if (!allowed || !isPlainBundle(path.relative_path())) {
        return "";
    }
    return paths::resolve(written).string();
}

std::vector<std::string> trimmedLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        const auto last = line.find_last_not_of(" \t\r");
        lines.push_back(line.substr(first, last - first + 1));
    }
    return lines;
}

std::string arrayText(const std::vector<std::string>& lines) {
    std::string text = "[";
    for (std::size_t index = 0; index < lines.size(); ++index) {
        text += (index == 0 ? "\"" : ", \"") + lines[index] + "\"";
    }
    return text + "]";
}

}  // namespace

void AppManager::HomebrewAppManager::appAction(Actions action, const std::string& token,
                                               int retryCount, Completion completion) {
    const std::string verbText = verb(action);
    LOG_INFO("Performing " + verbText + " " + token + "...");
    auto proceed = [self = shared_from_this(), action, token, retryCount, verbText,
                    completion = std::move(completion)](bool isAdmin) {
        std::string command = verbText + " --cask";
        if (action == Actions::Uninstall) {
            LOG_INFO("Default action does not require appdir");
        } else {
            LOG_INFO("Using --cask flag for " + verbText);
            if (!isAdmin) {
                LOG_INFO("Non-admin user detected, using --appdir flag");
                command += " --appdir=~/Applications";
            }
        }
        self->runBrewCommand(
            BrewCommandLine::withOperand(command, token), true,
            [self, action, token, retryCount, completion](bool success, std::string output) {
                if (action == Actions::reInstall && !success && needsRecovery(output) &&
                    retryCount < kReinstallRetryLimit) {
                    self->startRecovery(action, token, retryCount, output, completion);
                    return;
                }
                completion(success, std::move(output));
            });
    };
    if (environment_.adminCheck) {
        environment_.adminCheck->isCurrentUserAdmin(std::move(proceed));
    } else {
        DispatchQueue::global().async([proceed = std::move(proceed)] { proceed(false); });
    }
}

void AppManager::HomebrewAppManager::startRecovery(Actions action, const std::string& token,
                                                   int retryCount, const std::string& firstOutput,
                                                   Completion completion) {
    runBrewCommand(BrewCommandLine::withOperand("uninstall --cask --force", token), true,
                   [self = shared_from_this(), action, token, retryCount, firstOutput, completion](
                       bool, std::string output) {
                       if (output.find("is not installed") != std::string::npos) {
                           self->removeApp(
                               firstOutput, [self, action, token, retryCount, completion](bool) {
                                   self->appAction(action, token, retryCount + 1, completion);
                               });
                       } else {
                           self->appAction(action, token, retryCount + 1, completion);
                       }
                   });
}

void AppManager::HomebrewAppManager::removeApp(const std::string& errorMessage,
                                               FlagCompletion completion) {
    const std::string written = applicationPathIn(errorMessage);
    if (written.empty()) {
        completion(false);
        return;
    }
    const std::string bundle =
        removableBundle(written, environment_.consoleUser ? environment_.consoleUser() : "");
    if (bundle.empty()) {
        LOG_ERROR("Not removing " + written +
                  ": not an application directly in an Applications folder");
        completion(false);
        return;
    }
    const auto remote = detail::helperRemote(environment_.helper);
    if (!remote) {
        LOG_ERROR("Error : " + remote.error().description);
        completion(false);
        return;
    }
    (*remote)->executeScriptAt({"rm", "-Rf", bundle}, [completion](HelperScriptReply reply) {
        const auto output = textReplyResult(reply);
        if (!output) {
            LOG_ERROR("Error: " + output.error().description);
            completion(false);
            return;
        }
        LOG_INFO("Output : " + *output);
        completion(true);
    });
}

void AppManager::HomebrewAppManager::getBrewInfo(
    const std::string& token,
    std::function<void(std::optional<std::string>, std::optional<BrewCask>)> completion) {
    BrewCommandLine line = BrewCommandLine::words("info --cask --json=v2");
    line.commandText += " " + token;
    line.arguments.push_back(token);
    line.operand = token;
    runBrewCommandQuick(
        line, false, false, [completion = std::move(completion)](bool, std::string output) {
            auto record = BrewCask::decode(output);
            if (!record) {
                LOG_ERROR("Brew JSON Decoding Failed. " + record.error().description);
                completion("Failed to decode brew JSON", std::nullopt);
                return;
            }
            completion(std::nullopt, std::move(*record));
        });
}

void AppManager::HomebrewAppManager::getAppNameFromToken(const std::string& token,
                                                         Completion completion) {
    getBrewInfo(token, [completion = std::move(completion)](std::optional<std::string> error,
                                                            std::optional<BrewCask> record) {
        if (error) {
            completion(false, *error);
            return;
        }
        if (!record) {
            completion(false, "Unabled to decode");
            return;
        }
        if (!record->casks.empty()) {
            for (const auto& artifact : record->casks.front().artifacts) {
                if (artifact.type == "app") {
                    if (!artifact.values.empty() && !artifact.values.front().empty()) {
                        completion(true, artifact.values.front());
                        return;
                    }
                    break;
                }
            }
        }
        completion(false, kNotFound);
    });
}

void AppManager::HomebrewAppManager::getTokenFromAppName(const std::string& appName,
                                                         Completion completion) {
    std::string lowered = appName;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string searched = lowered.ends_with(".app") ? appName : appName + ".app";
    BrewCommandLine line = BrewCommandLine::words("search --casks");
    line.commandText += " \"" + searched + "\"";
    line.arguments.push_back(searched);
    line.operand = searched;
    runBrewCommand(line, false,
                   [appName, completion = std::move(completion)](bool success, std::string output) {
                       if (!success) {
                           completion(false, std::move(output));
                           return;
                       }
                       const auto lines = trimmedLines(output);
                       LOG_INFO(appName + " - " + arrayText(lines));
                       if (lines.empty()) {
                           completion(false, kNotFound);
                           return;
                       }
                       completion(true, lines.front());
                   });
}

}  // namespace corvane::apps
