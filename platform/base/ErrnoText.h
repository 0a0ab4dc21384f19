#pragma once

#include <string>
#include <system_error>

namespace corvane {

// The system's description of an errno value, for error messages and log lines.
inline std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace corvane
