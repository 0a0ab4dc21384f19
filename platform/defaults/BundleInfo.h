#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// What the bundle around a program says of itself, for the helper tool's log of its callers and
// the agent's list of running applications. The bundle may belong to anyone: its files are only
// ever read, never trusted to decide anything.
namespace corvane {

// The largest "Contents/Info.plist" that is read.
inline constexpr std::size_t kMaxBundleInfoPlistBytes = 1 << 20;

// The text under `key` in "Contents/Info.plist" of the bundle whose "Contents/MacOS" holds
// `executable`; none when the program lies in no bundle, the file or its folder is a symbolic
// link, larger than kMaxBundleInfoPlistBytes, no property list (or holds a NUL in a key or text)
// or has no text there.
std::optional<std::string> bundleInfoText(const std::filesystem::path& executable, const char* key);

// CFBundleIdentifier by the rule of bundleInfoText, else "Unknown".
std::string bundleIdentifierOf(const std::filesystem::path& executable);

}  // namespace corvane
