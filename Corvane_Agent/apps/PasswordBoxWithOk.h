#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/process/ProcessRunner.h"

// The administrator-password dialog: an AppleScript run by "osascript" (found on PATH), which
// gives up after 120 seconds. Blocks the calling thread until the dialog is gone, so it must never
// run on the main queue.
namespace corvane::apps {

class PasswordBoxWithOk {
  public:
    explicit PasswordBoxWithOk(std::shared_ptr<process::ProcessRunner> runner)
        : runner_(std::move(runner)) {}

    // The script that shows `message` + `suffix` + ":". Backslashes and quotation marks in the
    // two texts are escaped, so a token from outside stays text inside the script.
    static std::string script(const std::string& message, const std::string& suffix);

    // What the user typed, trimmed; "" for an empty field or a dialog that gave up; nothing when
    // the dialog could not run or did not answer in UTF-8.
    std::optional<std::string> askPassword(const std::string& message,
                                           const std::string& suffix) const;

  private:
    const std::shared_ptr<process::ProcessRunner> runner_;
};

}  // namespace corvane::apps
