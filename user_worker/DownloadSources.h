#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/base/Result.h"

// The items a viewer asks to download, checked before anything is copied or zipped. Runs in the
// worker, as the console user.
namespace corvane::user_worker::download_sources {

struct Source {
    std::filesystem::path path;  // resolved
    std::uintmax_t bytes = 0;    // of the regular files at or under it
};

// The item `path` names, resolved (links and "." or ".." followed), when its own last component
// names one item and the regular files at or under it (links not followed), added to the
// `counted` bytes of the request's items before it, come to at most `maxBytes`: one bound holds
// for a whole request. Refused: a path ending in "." or "..", one with no last component ("/"),
// one that resolves to the root, one that cannot be read, and one over the bound (with a text
// that names the bound).
Result<Source> check(const std::string& path, std::uintmax_t counted, std::uintmax_t maxBytes);

}  // namespace corvane::user_worker::download_sources
