#pragma once

#include <string_view>

// The states of a just-in-time request as they are stored and compared: always these exact
// upper-case texts. A stored text outside the list matches none of them; there is no reading of a
// text back into a case.
namespace corvane::jit {

enum class JITStatus {
    ACTIVE,
    SCHEDULED,
    PENDING,
    DENIED,
    REVOKED,
    EXPIRED,
    EXTENDED,
    COMPLETED,
    RESUMED,
    PAUSED,
    // A grant whose account change failed: the request holds no rights and is never granted
    // again by itself.
    FAILED,
};

std::string_view rawValue(JITStatus status);

}  // namespace corvane::jit
