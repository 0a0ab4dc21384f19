#pragma once

#include <string>

namespace corvane::testing {

// A desktop entry of an application with `keys` (lines "Key=value") after its type.
inline std::string applicationEntry(const std::string& keys) {
    return "[Desktop Entry]\nType=Application\n" + keys + "\n";
}

}  // namespace corvane::testing
