#include "remote_support_runner/PermissionChannel.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "remote_support_runner/RunnerLimits.h"

namespace corvane::runner {

bool screenRecordPermission(screen::ScreenAccess& screen) {
    const auto windows = screen.windowNames();
    return windows && std::all_of(windows->begin(), windows->end(),
                                  [](const auto& name) { return name.has_value(); });
}

std::string answerMethodCall(const std::string& line, screen::ScreenAccess& screen,
                             const std::function<void(const std::string&)>& print) {
    const nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
    const auto textAt = [&call](const char* key) {
        const auto found = call.find(key);
        return found != call.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
    };
    nlohmann::json reply = {{"id", nullptr}};
    if (!call.is_object()) {
        reply["error"] = limits::kNotImplemented;
        return reply.dump();
    }
    if (const auto id = call.find("id"); id != call.end()) {
        reply["id"] = *id;
    }
    if (textAt("channel") != limits::kPermissionChannel ||
        textAt("method") != limits::kGetScreenRecordPermission) {
        reply["error"] = limits::kNotImplemented;
        return reply.dump();
    }
    const bool permitted = screenRecordPermission(screen);
    print(permitted ? "true\n" : "false\n");
    reply["result"] = permitted;
    return reply.dump();
}

}  // namespace corvane::runner
