#pragma once

#include <atomic>
#include <optional>

#include "platform/screen/ScreenAccess.h"

// Screen access as a test sets it: a window list (none: it cannot be had) and the input trust,
// both set before use; counts the trust checks.
namespace corvane::testing {

class FakeScreenAccess : public screen::ScreenAccess {
  public:
    std::optional<screen::WindowNames> windowNames() override { return windows; }
    bool isTrustedForAccessibility() override {
        ++trustChecks;
        return trusted;
    }

    std::optional<screen::WindowNames> windows = screen::WindowNames{};
    bool trusted = true;
    std::atomic<int> trustChecks{0};
};

}  // namespace corvane::testing
