#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/directory/DirectoryTypes.h"

// The attributes Linux accounts do not have (identity-provider marks, password hints, the service
// account's data), kept by account name: one property-list file per account, a dictionary of
// attribute name to its values (texts, or data for bytes), in a folder only root may enter.
// Files are root's 0600 and replaced whole (a temporary file renamed over the old one), so a
// crash leaves the old or the new values, never a mix. A file that is a symbolic link, not a
// regular file, not owned by the process's user, or writable by group or others is refused, for
// reads and writes alike: someone else could have put its values there.
//
// Thread-safety: any thread, any process (agent and helper both write); writers of one folder
// take turns through a lock on it.
namespace corvane::directory {

class AttributeStore {
  public:
    // `folder` is made (0700) on the first write.
    explicit AttributeStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // attributeNotFound when the account has no such attribute; invalidName for an account name
    // that is not one path component.
    DirectoryResult<AttributeValues> read(std::string_view account,
                                          std::string_view attribute) const;
    // Replaces every value of the attribute.
    DirectoryStatus write(std::string_view account, std::string_view attribute,
                          const std::vector<std::string>& values) const;

  private:
    const std::filesystem::path folder_;
};

}  // namespace corvane::directory
