#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/OwnedDescriptor.h"

namespace corvane::testing {

// Fills `folder` the cheap way a user can: `emptyFiles` empty files ("flood-N") made by
// descriptor, and `sparseFiles` files ("sparse-N") of one tebibyte each that are holes from start
// to end, made by their length alone. False when a file could not be made.
inline bool floodFolder(const std::filesystem::path& folder, int emptyFiles, int sparseFiles) {
    const OwnedDescriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) {
        return false;
    }
    const auto make = [&](const std::string& name) {
        return OwnedDescriptor(
            ::openat(at.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    };
    for (int index = 0; index < emptyFiles; ++index) {
        if (make("flood-" + std::to_string(index)).get() < 0) {
            return false;
        }
    }
    for (int index = 0; index < sparseFiles; ++index) {
        const OwnedDescriptor file = make("sparse-" + std::to_string(index));
        if (file.get() < 0 || ::ftruncate(file.get(), off_t{1} << 40) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace corvane::testing
