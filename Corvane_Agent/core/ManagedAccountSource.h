#pragma once

#include <string>
#include <vector>

namespace corvane {

// The local accounts whose administrator passwords the password-rotation service manages, as its
// current configuration lists them. Implementations answer from any thread.
class ManagedAccountSource {
  public:
    virtual ~ManagedAccountSource() = default;

    // User names exactly as configured; empty when nothing is managed.
    virtual std::vector<std::string> managedUserNames() const = 0;
};

}  // namespace corvane
