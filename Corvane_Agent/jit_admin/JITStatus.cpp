#include "Corvane_Agent/jit_admin/JITStatus.h"

#include <array>

namespace corvane::jit {

std::string_view rawValue(JITStatus status) {
    static constexpr std::array<std::string_view, 11> kTexts = {
        "ACTIVE",   "SCHEDULED", "PENDING", "DENIED", "REVOKED", "EXPIRED",
        "EXTENDED", "COMPLETED", "RESUMED", "PAUSED", "FAILED",
    };
    return kTexts[static_cast<std::size_t>(status)];
}

}  // namespace corvane::jit
