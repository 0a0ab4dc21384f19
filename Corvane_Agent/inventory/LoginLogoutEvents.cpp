#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "shared/RuvuvuzuError.h"

namespace corvane::inventory {

namespace {

std::string eventTypeOf(const std::string& sender) {
    static const std::map<std::string, std::string> kTypes = {
        {"loginwindow", "User Login"},
        {"sessionlogoutd", "User Logout"},
        {"bootlog", "Device BootUP"},
        {"shutdown", "Device ShutDown"},
    };
    const auto found = kTypes.find(sender);
    return found == kTypes.end() ? sender : found->second;
}

}  // namespace

Result<std::string> AnalyticsHelper::parseLoginLogoutOutput(const std::string& output,
                                                            const std::string& day) const {
    nlohmann::json events = nlohmann::json::array();
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto pieces = StringUtil::splitAt(line, "] [");
        if (pieces.size() < 2) {
            continue;
        }
        std::string account = "N/A";
        std::string type = "N/A";
        std::string time = "N/A";
        for (std::string piece : pieces) {
            StringUtil::eraseAll(piece, "]");
            StringUtil::eraseAll(piece, "[");
            if (piece.find("Sender ") != std::string::npos) {
                StringUtil::eraseAll(piece, "Sender ");
                type = eventTypeOf(piece);
            } else if (piece.find("Time ") != std::string::npos &&
                       piece.find("ASLExpireTime ") == std::string::npos) {
                StringUtil::eraseAll(piece, "Time ");
                const auto local = neighbours_.dates->normalizeDateTimeString({piece});
                if (!local) {
                    LOG_INFO("Failed to parse the date");
                }
                time = local.value_or("failed to get time");
            } else if (piece.find("ut_user ") != std::string::npos) {
                StringUtil::eraseAll(piece, "ut_user ");
                account = piece;
            }
        }
        if (time.find(day) != std::string::npos) {
            events.push_back({{"accountname", account}, {"eventtype", type}, {"eventtime", time}});
        }
    }
    LOG_INFO("for date " + day + " no of events -> " + std::to_string(events.size()));
    if (events.empty()) {
        return day + "---noEntries";
    }
    try {
        return day + "---" + events.dump();
    } catch (const nlohmann::json::exception&) {
        LOG_INFO("Error getUserLoginLogoutData: during json conversion");
        return Error{"json conversion error", 0, "json conversion error"};
    }
}

void AnalyticsHelper::getUserLoginLogoutData(const std::string& day, Completion completion) const {
    if (!Utility::isExecutableCommand(neighbours_.envProgram)) {
        completion(Error{"InvalidShellCommand", 0, "Invalid shell command"});
        return;
    }
    std::vector<std::string> arguments = {neighbours_.loginLogoutScript.string(), "-f",
                                          neighbours_.dates->nextDayString(day), "-s", day};
    auto proxy = neighbours_.helper != nullptr
                     ? neighbours_.helper->getRemote()
                     : Result<std::shared_ptr<HelperProtocol>>(
                           RuvuvuzuError::helperConnection("Unknown Error").toError());
    if (!proxy) {
        LOG_INFO("Error getUserLoginLogoutData: " + proxy.error().description);
        completion(proxy.error());
        return;
    }
    HelperCallOptions options;
    options.timeout = kLoginLogoutScriptTimeout;
    proxy.value()->executeScriptAt(
        std::move(arguments),
        [this, day, completion = std::move(completion)](HelperScriptReply reply) {
            const auto output = textReplyResult(reply);
            if (!output) {
                completion(output.error());
                return;
            }
            if (output.value().find("No such file or directory") != std::string::npos) {
                completion(Error{"Script File Missing", 0, "Script File Missing"});
                return;
            }
            completion(parseLoginLogoutOutput(output.value(), day));
        },
        options);
}

}  // namespace corvane::inventory
