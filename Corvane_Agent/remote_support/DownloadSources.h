#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/base/Result.h"

// The items a viewer asks to download, checked before anything is copied or zipped. Runs with the
// rights of the calling thread: the caller takes the console user's first.
namespace corvane::remote_support::download_sources {

// The item `path` names, resolved (links and "." or ".." followed), when its own last component
// names one item and the regular files at or under it (links not followed) come to at most
// `maxBytes`. Refused: a path ending in "." or "..", one with no last component ("/"), one that
// resolves to the root, one that cannot be read, and one over the bound.
Result<std::filesystem::path> check(const std::string& path, std::uintmax_t maxBytes);

}  // namespace corvane::remote_support::download_sources
