#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace corvane::defaults {

// The agent's own preferences domain.
inline constexpr std::string_view kStandardDomain = "com.brimlow.Corvane-Vorn";

// A domain D lives in kPreferencesFolder + "/" + D + ".plist"; its managed (read-only) overlay in
// kManagedPreferencesFolder + "/" + D + ".plist". Both resolve under the root folder.
inline constexpr std::string_view kPreferencesFolder = "~/Library/Preferences";
inline constexpr std::string_view kManagedPreferencesFolder = "/Library/Managed Preferences";

inline constexpr mode_t kPlistFileMode = 0644;
inline constexpr mode_t kPreferencesFolderMode = 0755;

// Bytes read from the inotify descriptor at once; events that do not fit wait for the next read.
inline constexpr std::size_t kWatchBufferBytes = 16 * 1024;
// The most passes that arming the watches takes to follow folders made while it looks: one more
// than the missing folders between a watched folder and its files, as long as none is removed.
inline constexpr std::size_t kWatchArmingPasses = 8;

}  // namespace corvane::defaults
