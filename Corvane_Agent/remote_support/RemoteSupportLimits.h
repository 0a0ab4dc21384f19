#pragma once

#include <chrono>
#include <string_view>

// Remote support's fixed values, in one place.
namespace corvane::remote_support::limits {

// Seconds the consent prompt counts down before it reports the time-out.
inline constexpr int kPromptCountdownSeconds = 20;
inline constexpr std::chrono::seconds kPromptTick{1};
// How long a newly opened main window is given before the prompt goes over it.
inline constexpr std::chrono::seconds kMainWindowSettleTime{1};
inline constexpr std::chrono::milliseconds kRemoteControlNoticeDelay{1000};
// The lowered resolution of a V2 session, after the displayplacer program.
inline constexpr std::string_view kRemoteResolutionArguments = " 'id:1 res:1280x800 scaling:on'";
// The local remote-support application: where it lies, its bundle identifier, its port file.
inline constexpr std::string_view kRemoteSupportApplication =
    "/Applications/Corvane Agent.app/Contents/remote/Corvane Remote Support.app";
inline constexpr std::string_view kRemoteSupportBundleIdentifier =
    "com.brimlow.Corvane-Vorn.RemoteSupport";
inline constexpr const char* kRemoteSupportPortFile = "CorvaneRsPort.txt";
// How long a launch waits for the application's port file, and how often it looks.
inline constexpr std::chrono::seconds kPortFileWait{2};
inline constexpr std::chrono::milliseconds kPortFilePoll{100};
// After a successful kill, before it is reported.
inline constexpr std::chrono::seconds kKillSettleTime{1};
// The port lookup and the kill.
inline constexpr std::chrono::seconds kKillTimeout{10};
// `who -b` prints the boot time as the last characters of its line.
inline constexpr std::size_t kBootTimeCharacters = 18;
// Virtual key codes released when the V2 link opens (0 to 127).
inline constexpr int kVirtualKeyCodes = 128;
// Close codes: a relay session's end, and the application's own "FR:CL" ending of the link (the
// application expects it, outside the standard's codes).
inline constexpr int kNormalClosureCode = 1000;
inline constexpr int kApplicationCloseCode = 200;

}  // namespace corvane::remote_support::limits
