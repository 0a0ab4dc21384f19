#pragma once

#include <string_view>

// The runner's fixed names, in one place.
namespace corvane::runner::limits {

// The method channel that the remote-support application shares with the runner.
inline constexpr std::string_view kPermissionChannel = "samples.flutter.io/permission";
inline constexpr std::string_view kGetScreenRecordPermission = "GetScreenRecordPermission";
// The answer to any other method or channel.
inline constexpr std::string_view kNotImplemented = "notImplemented";
// Key of the runner's Info plist naming the engine program inside "Contents/MacOS".
inline constexpr std::string_view kEngineExecutableKey = "CorvaneEngineExecutable";
inline constexpr std::string_view kSleepHoldReason = "String with reason for preventing sleep";

}  // namespace corvane::runner::limits
