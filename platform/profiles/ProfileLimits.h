#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace corvane::profiles {

// The record of installed profiles, resolved under the root folder.
inline constexpr std::string_view kRecordPath = "/var/log/profiledata.plist";

// The largest profile file accepted, signed or not; real profiles are a few kilobytes, and a
// file is read whole into memory.
inline constexpr std::size_t kMaxProfileBytes = 4 * 1024 * 1024;
// The largest record read: room for many profiles of the largest size.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024 * 1024;

// The record: root's alone, as it keeps every payload whole (challenges, identities and their
// passwords, network secrets); the agent, root, is its only reader.
inline constexpr mode_t kRecordMode = 0600;
// Folders made above the record.
inline constexpr mode_t kFolderMode = 0755;

}  // namespace corvane::profiles
