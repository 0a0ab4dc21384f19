#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Whether the uninstaller asks for the administrator's password before it may run, read from the
// agent's preferences: the switch and the password's hash text are written by the agent's
// settings job in a domain that only root can change.
namespace corvane::uninstaller {

struct PasswordGate {
    // False when the suite's file exists but cannot be read as a property list.
    bool suiteReadable = true;
    // The stored hash text when the gate is on; none leaves the window usable at once.
    std::optional<std::string> passwordHash;
};

// The domain file that the suite name kSuiteName stands for: the name without its ".plist" is the
// domain, found in the preferences of the user this program runs as (under the root folder).
std::filesystem::path suiteFile();

// The gate is on when the switch reads as the text "1" (a Boolean true reads so, "true" does
// not) and a text "Password" is present. A missing file is an empty suite.
PasswordGate readPasswordGate(const std::filesystem::path& file);

}  // namespace corvane::uninstaller
