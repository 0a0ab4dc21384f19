#include "Corvane_Agent/apps/PasswordBoxWithOk.h"

#include <iostream>
#include <span>

#include "Corvane_Agent/apps/AppsLimits.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane::apps {

namespace {

// A text inside an AppleScript string literal.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char character : text) {
        if (character == '\\' || character == '"') {
            out += '\\';
        }
        out += character;
    }
    return out;
}

}  // namespace

std::string PasswordBoxWithOk::script(const std::string& message, const std::string& suffix) {
    return "set dialogTimeout to 120\n"
           "set dialogResult to \"\"\n"
           "\n"
           "tell application \"System Events\"\n"
           "    activate\n"
           "    try\n"
           "        set dialogResult to text returned \xC2\xAC \n"
           "        of (display dialog \"" +
           escaped(message) + escaped(suffix) +
           ":\" \xC2\xAC\n"
           "        default answer \"\" with hidden answer buttons {\"OK\"} \xC2\xAC\n"
           "        default button 1 giving up after dialogTimeout)\n"
           "    on error\n"
           "        set dialogResult to \"\"\n"
           "    end try\n"
           "end tell\n"
           "\n"
           "return dialogResult";
}

std::optional<std::string> PasswordBoxWithOk::askPassword(const std::string& message,
                                                          const std::string& suffix) const {
    process::RunRequest request;
    request.arguments = {"osascript", "-e", script(message, suffix)};
    request.resolution = process::Resolution::likeEnv;
    request.discardErrorOutput = true;
    request.timeout = kPasswordDialogTimeout;
    const auto ran = runner_->run(request);
    // Exit status 127 from env: no osascript on PATH.
    if (!ran || (!ran->termination.bySignal && ran->termination.status == 127)) {
        std::cout << "Error running AppleScript: "
                  << (ran ? std::string("osascript not found") : ran.error().description)
                  << std::endl;
        return std::nullopt;
    }
    const auto& output = ran->output;
    if (!isValidUtf8(
            std::span(reinterpret_cast<const unsigned char*>(output.data()), output.size()))) {
        return std::nullopt;
    }
    return std::string(StringUtil::trimmed(output, " \t\n\r"));
}

}  // namespace corvane::apps
