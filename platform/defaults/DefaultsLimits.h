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

// Bounds on a property list read from anywhere (profiles, preferences, helper messages). The
// deepest nesting of arrays and dictionaries (the top value is level 1), as for outside JSON: the
// agent's own plists nest a few levels, and every later walk over the tree recurses.
inline constexpr std::size_t kMaxPlistDepth = 64;
// The most values (each key, text, number and container counts one) a plist may build. A binary
// plist may use one object from many places, and the reader builds it once per use, so a few
// hundred bytes can stand for billions of values: each use counts.
inline constexpr std::size_t kMaxPlistValues = 500'000;
// The most bytes of texts, keys and data a plist may build (as UTF-8, and decoded from base64),
// each use of a binary plist's shared object counted.
inline constexpr std::size_t kMaxPlistContentBytes = 64 * 1024 * 1024;
// The most memory that all reads of property lists in the process take at once beyond the trees
// they build: the bytes of the files, XML text decoded from another encoding and the XML parser's
// copy of the text and its nodes (up to some 30 bytes for each byte read, whether the reader
// walks them or not). Room for the largest profile record; a read that alone would take more is
// refused, one that meets others' use waits for them.
inline constexpr std::size_t kPlistReadBytes = 512 * 1024 * 1024;
// A read that took this much gives the memory it freed back to the system as it ends.
inline constexpr std::size_t kPlistReadTrimBytes = 16 * 1024 * 1024;
// The longest XML form written unless the writer asks for less.
inline constexpr std::size_t kMaxPlistXmlBytes = 64 * 1024 * 1024;

}  // namespace corvane::defaults
