#pragma once

#include <chrono>

// The uninstaller's fixed names and bounds.
namespace corvane::uninstaller {

// The preferences suite the gate is read from; it names the agent's own domain file.
inline constexpr const char* kSuiteName = "com.brimlow.Corvane-Vorn.plist";
inline constexpr const char* kEnableKey = "EnableUninstallerPassword";
inline constexpr const char* kPasswordKey = "Password";

// The uninstall script, in the bundle's "Contents/Resources".
inline constexpr const char* kScriptResource = "uninstall.sh";
// The desktop's administrator prompt, found on PATH, and its statuses: 126 when the prompt was
// dismissed; 127 when no authorization was given (then with the prompt's "Not authorized" line) or
// the prompt could not run (no authority daemon, no session agent), and also when env finds no
// such program (then with env's "No such file or directory" line).
inline constexpr const char* kAdministratorPrompt = "pkexec";
inline constexpr int kPromptDismissedStatus = 126;
inline constexpr int kPromptFailedStatus = 127;
inline constexpr const char* kPromptNotAuthorizedText = "Not authorized";
// The administrator prompt waits for a person, then the script removes the agent: past this the
// run is killed and reported as an error.
inline constexpr std::chrono::minutes kScriptTimeLimit{10};

// The password field of the sheet, in points.
inline constexpr int kPasswordFieldWidth = 240;
inline constexpr int kPasswordFieldHeight = 22;

}  // namespace corvane::uninstaller
