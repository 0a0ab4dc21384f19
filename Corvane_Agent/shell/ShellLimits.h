#pragma once

#include <chrono>
#include <string_view>

#include "platform/profiles/ProfileLimits.h"

// Fixed names and paths of the shell's managed-configuration and profile handling, and the names
// and bounds of the display attach and of the main queue's watchdog.
namespace corvane::shell {

// The system's record of installed configuration profiles, under the root folder: the profile
// store's record.
inline constexpr std::string_view kProfileRecordPath = profiles::kRecordPath;
// The identifier of the agent's MDM enrollment profile.
inline constexpr std::string_view kEnrollmentProfileIdentifier = "com.brimlow.marrowbyios";
// What separates the server part from the account ID in the profile's "ServerURL".
inline constexpr std::string_view kAccountSeparator = "/service?id=";

// The data folder's wallpaper folder, emptied when the active profile lists no wallpaper.
inline constexpr std::string_view kWallpapersFolder = "wallpapers";

// Just-in-time requests allowed per day when the managed settings name no number.
inline constexpr std::string_view kDefaultJitRequestsPerDay = "3";

// A display attach's root-only copy of the session's X authority file, in the agent's private
// folder, and how long the user's worker may take to read the file.
inline constexpr std::string_view kAuthorityCopyName = "Xauthority";
inline constexpr std::chrono::seconds kAuthorityReadTime{5};

// How long the agent waits for its X display to answer a probe before it goes on without windows
// (a stopped or grabbed server answers never), and how often it asks again while it does.
inline constexpr std::chrono::milliseconds kDisplayProbeBound{3000};
inline constexpr std::chrono::seconds kDisplayRetryInterval{10};

// How often the main queue is pinged, and how long a ping may wait there before the stall is
// logged: Qt's round trips to a stopped or grabbed X server hold the main thread without bound.
inline constexpr std::chrono::seconds kMainQueuePingInterval{5};
inline constexpr std::chrono::seconds kMainQueueStallLimit{30};

}  // namespace corvane::shell
